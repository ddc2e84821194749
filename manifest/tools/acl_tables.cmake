# Turns manifest/data/acl.json into C++ tables (run with cmake -P), so the shell carries its
# access-control data compiled in and reads nothing from disk at run time.
#   cmake -DINPUT=<acl.json> -DOUTPUT=<acl_tables.cc> -P acl_tables.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" json)

# Names become C++ string literals as they are: only plain identifier characters are allowed.
function(check_name name)
  if(NOT name MATCHES "^[a-z0-9_:*-]+$")
    message(FATAL_ERROR "acl data: unexpected characters in name `${name}`")
  endif()
endfunction()

# Writes `const std::string_view <symbol>[]` with the list at JSON path ${ARGN}.
function(emit_list out_var symbol)
  string(JSON count LENGTH "${json}" ${ARGN})
  set(body "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON item GET "${json}" ${ARGN} ${i})
      check_name("${item}")
      string(APPEND body "    \"${item}\",\n")
    endforeach()
  endif()
  # An empty C array is not allowed; the span's length comes from the count, not the array.
  set(${out_var} "const std::string_view ${symbol}[] = {\n${body}    \"\"};\nconstexpr std::size_t ${symbol}_count = ${count};\n" PARENT_SCOPE)
endfunction()

set(text "// Generated from manifest/data/acl.json by manifest/tools/acl_tables.cmake; do not edit.\n")
string(APPEND text "#include \"acl_data.h\"\n\nnamespace quarn::manifest::data {\nnamespace {\n\n")

emit_list(part application application)
string(APPEND text "${part}\n")
emit_list(part core_default core_default)
string(APPEND text "${part}\n")
emit_list(part window_labels window_labels)
string(APPEND text "${part}\n")

string(JSON plugin_count LENGTH "${json}" plugins)
math(EXPR last_plugin "${plugin_count} - 1")
set(entries "")
foreach(p RANGE ${last_plugin})
  string(JSON plugin MEMBER "${json}" plugins ${p})
  check_name("${plugin}")
  string(MAKE_C_IDENTIFIER "${plugin}" id)
  emit_list(part ${id}_default plugins ${plugin} default)
  string(APPEND text "${part}")
  emit_list(part ${id}_other plugins ${plugin} other)
  string(APPEND text "${part}\n")
  string(APPEND entries "    {\"${plugin}\", {${id}_default, ${id}_default_count}, {${id}_other, ${id}_other_count}},\n")
endforeach()

string(APPEND text "const PluginCommands plugin_table[] = {\n${entries}};\n\n}  // namespace\n\n")
string(APPEND text "const std::span<const std::string_view> application_commands{application, application_count};\n")
string(APPEND text "const std::span<const std::string_view> core_default_members{core_default, core_default_count};\n")
string(APPEND text "const std::span<const std::string_view> grant_window_labels{window_labels, window_labels_count};\n")
string(APPEND text "const std::span<const PluginCommands> plugin_commands{plugin_table};\n\n")
string(APPEND text "}  // namespace quarn::manifest::data\n")

# Rewriting an unchanged file would rebuild its dependants for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
