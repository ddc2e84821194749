# Files are turned into C++ constants at build time, so nothing is read from disk at run time.
# The generator is a small host program (cmake/tools/embedgen.cc).
add_executable(embedgen cmake/tools/embedgen.cc)
target_link_libraries(embedgen PRIVATE PkgConfig::BROTLIENC PkgConfig::GDKPIXBUF)

# quarn_embed(<mode> <symbol> <output.cc> <inputs...>)
#   mode text   : the inputs joined, as `extern const std::string_view <symbol>`
#   mode brotli : the first input brotli-compressed, as `extern const std::span<const unsigned char> <symbol>`
#   mode rgba   : the first input (PNG) decoded to RGBA rows, as `extern const EmbeddedImage <symbol>`
function(quarn_embed mode symbol output)
  set(inputs ${ARGN})
  add_custom_command(
    OUTPUT ${output}
    COMMAND embedgen ${mode} ${symbol} ${output} ${inputs}
    DEPENDS embedgen ${inputs}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
endfunction()
