/*
 * Gives tests real files to work on and bounded ways to wait for results. A TempTree owns one
 * uniquely named folder from construction to destruction, and the file helpers take paths that are
 * usually built from it with its / operator. answer_of turns a reply through a Responder into a
 * return value, while wait_until polls for effects that send no reply.
 */
#pragma once
// Real files for the download, install and update tests: a private temporary tree, file
// helpers, and waiting for an answer that arrives on another thread.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "webshell/ipc.h"

namespace test_files {

namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "qn-unit.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
  }
  // A copy would delete the folder while the first owner still uses it.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    std::error_code ec;
    // Folders that a test locked up must be opened again before they can be emptied.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  // rel must be relative: an absolute path on the right replaces root_ and leads out of the tree.
  fs::path operator/(const std::string& rel) const { return root_ / rel; }

 private:
  fs::path root_;
};

inline void write_file(const fs::path& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  {
    // The block closes the stream, and so writes out the content, before the mode changes. chmod
    // sets the exact mode, which the umask would narrow at creation.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), mode);
}

// A missing file also reads as "", so an empty result does not prove that the file exists.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Describes a link itself and not its target. A path that cannot be examined gives 0; the mask
// drops the file type and keeps the permission, set-id and sticky bits.
inline mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Calls `start` with a responder and waits for its one answer.
inline std::optional<webshell::CommandAnswer> answer_of(const std::function<void(webshell::Responder)>& start,
                                                        std::chrono::seconds timeout = std::chrono::seconds(20)) {
  // Shared with the responder, because an answer may still come after the timeout, when this
  // function has returned. A second answer would make set_value throw.
  auto promise = std::make_shared<std::promise<webshell::CommandAnswer>>();
  auto future = promise->get_future();
  start(webshell::Responder([promise](webshell::CommandAnswer a) { promise->set_value(std::move(a)); }));
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

inline bool wait_until(const std::function<bool()>& predicate,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, for a condition that came true during the final sleep.
  return predicate();
}

// Standard base64 with padding, as a page's encoder writes it.
inline std::string base64_of(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes make 24 bits, cut into four groups of six: "abc" gives 24, 22, 9, 35, which is
  // "YWJj". Adding to i, not subtracting from size(), avoids wrapping below zero on short input.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (i < bytes.size()) {
    // One or two bytes are left over: "ab" gives "YWI=" and "a" gives "YQ==".
    const bool two = i + 1 < bytes.size();
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(two ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace test_files
