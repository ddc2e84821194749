/*
 * Drives the test surroundings: a fake platform over HTTP, the session's Secret Service through
 * raw D-Bus calls and libsecret, and child processes with collected output. The D-Bus helpers go
 * from the session bus through the "default" alias to a collection path, then call the service on
 * it. Runs of secret-tool and of the test binary itself share one spawn routine. Problems are
 * recorded as test failures, mostly non-fatal, so a caller gets an empty or partial value and has
 * to check it before going on.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <curl/curl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "base/glib_ptr.h"

// POSIX leaves it to the program to declare this; it is the base environment for spawned children.
extern char** environ;

// SecretValue is a boxed type, not a GObject, so GRef has to be told which functions count its
// references. stored_items() relies on this.
template <>
struct base::RefTraits<SecretValue> : base::CountedTraits<SecretValue, secret_value_ref, secret_value_unref> {};

namespace signin_test {
namespace {

// Ends in a slash because the control name is appended directly: "reset" gives .../__ctl/reset.
constexpr char kControl[] = "https://app.quarn.example/__ctl/";
constexpr char kKeyringPassword[] = "sandbox";  // the sandbox's throwaway login keyring

// libcurl may deliver a reply in several pieces, so each one is appended. Returning a number other
// than size * count would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Sends a POST with JSON when there is a body and a plain GET otherwise. Transport errors and
// statuses other than 200 fail the test but do not stop it, so the caller still receives a value.
nlohmann::json control(const std::string& name, const std::optional<nlohmann::json>& body) {
  CURL* curl = curl_easy_init();
  std::string reply;
  const std::string url = std::string(kControl) + name;
  // Has to outlive curl_easy_perform: CURLOPT_POSTFIELDS keeps the pointer and does not copy the
  // bytes.
  const std::string payload = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would affect the whole test process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Setting the fields also switches the request from GET to POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  EXPECT_EQ(code, CURLE_OK) << "fake platform control " << name << ": " << curl_easy_strerror(code);
  EXPECT_EQ(status, 200) << name << ": " << reply;
  // With exceptions turned off, a reply that is not JSON comes back as a discarded value instead
  // of throwing.
  return nlohmann::json::parse(reply, nullptr, false);
}

// Escapes text for use in a query string; slashes are escaped too, so "/api/auth" becomes
// "%2Fapi%2Fauth".
std::string percent(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

using base::GErrorPtr;
using base::GRef;

// GLib hands out one shared connection per process and bus type, so repeated calls are cheap. On
// failure the result is null and the test is already marked as failed.
GRef<GDBusConnection> session_bus() {
  GErrorPtr error;
  auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, base::out(error)));
  if (!bus) ADD_FAILURE() << "session bus: " << error->message;
  return bus;
}

// `args`, a floating variant, is taken over by the call.
GRef<GVariant> call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                    GVariant* args, const char* reply_type) {
  GErrorPtr error;
  // The reply type is checked by GDBus: a reply with another signature counts as an error and
  // yields null, so callers can unpack a non-null reply without checking its shape. The call gives
  // up after 10000 ms.
  auto reply = GRef<GVariant>::adopt(g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface,
                                                                 method, args, G_VARIANT_TYPE(reply_type),
                                                                 G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, base::out(error)));
  if (!reply) ADD_FAILURE() << method << ": " << error->message;
  return reply;
}

// Asks the service which collection the alias "default" stands for. The result is empty when the
// call failed.
std::string default_collection_path(GDBusConnection* bus) {
  const auto reply = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                          g_variant_new("(s)", "default"), "(o)");
  if (!reply) return {};
  const gchar* path = nullptr;
  // The & borrows the string from the reply, so it is copied into a std::string before the reply
  // is released.
  g_variant_get(reply.get(), "(&o)", &path);
  return std::string(path);
}

// Builds a null-terminated environment in which `env` wins over inherited variables: with HOME in
// `env`, the inherited HOME entry is skipped and the new one appended. The pointers refer into
// `store`, which must stay alive and unchanged while they are in use.
std::vector<char*> environment_with(const std::map<std::string, std::string>& env, std::vector<std::string>& store) {
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos && env.contains(entry.substr(0, eq))) continue;
    store.push_back(entry);
  }
  for (const auto& [name, value] : env) store.push_back(name + "=" + value);
  // Pointers are taken after the last push_back, since growing the vector moves the strings and
  // would leave earlier pointers dangling.
  std::vector<char*> pointers;
  for (auto& s : store) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

void FakePlatform::reset() { control("reset", nlohmann::json::object()); }

void FakePlatform::route(const nlohmann::json& spec) { control("route", spec); }

// Having no body makes this a GET, with the path carried in the query.
nlohmann::json FakePlatform::requests(const std::string& path) {
  return control("requests?path=" + percent(path), std::nullopt);
}

// Spawns the child with three pipes, writes the input, then reads both outputs until they close or
// time runs out. If the pipes or the spawn fail, the status stays at -1. `argv` needs at least the
// program name.
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env, std::chrono::seconds timeout) {
  ProgramResult result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; dup2 clears the flag on
  // descriptors 0, 1 and 2. Otherwise the child would hold the write end of its own stdin and
  // never see end of input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // posix_spawnp wants pointers to mutable characters, so the arguments are copied first.
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (auto& a : args) arg_pointers.push_back(a.data());
  arg_pointers.push_back(nullptr);
  std::vector<std::string> env_store;
  std::vector<char*> env_pointers = environment_with(env, env_store);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env_pointers.data());
  // The parent's copies of the child's ends are closed next. While the parent held a write end of
  // stdout or stderr, reading that pipe would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    // posix_spawnp returns the error number itself, so the message uses that value and not errno.
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(spawned);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  ::signal(SIGPIPE, SIG_IGN);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);

  // One fixed deadline for the whole run: a child that keeps printing does not extend its time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both outputs are polled together, so a child that fills one pipe is not stuck while the parent
  // waits on the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // When this times out, no descriptor is ready, and the next pass finds the deadline reached
    // and kills the child.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, because data may remain in the pipe; end of file shows as
      // a read of 0 bytes.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the slot can stay in the array and keep its index
        // matched with `sinks`.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Pipes are still open here if the loop ended by a kill or a poll error.
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL (9) gives 128 + 9 =
  // 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (killed) ADD_FAILURE() << argv[0] << " did not end within " << timeout.count() << " s";
  return result;
}

ProgramResult run_in_child(const std::string& filter, const std::map<std::string, std::string>& env,
                           std::chrono::seconds timeout) {
  char self[4096];
  // readlink does not add a terminator, so one byte is held back for it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find this test binary";
    return {};
  }
  self[n] = '\0';
  // DISABLED_ tests are skipped even when the filter names them, hence the extra flag.
  return run_program({self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter}, {}, env, timeout);
}

void store_with_secret_tool(const std::string& secret, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"secret-tool", "store", "--label", "x", "service", "ir.quarn.desktop.signin",
                                   "username", "shared", "target", "default"};
  // `extra` alternates names and values, continuing the attribute list.
  argv.insert(argv.end(), extra.begin(), extra.end());
  const ProgramResult r = run_program(argv, secret);
  // A fatal assertion leaves just this function; the calling test carries on.
  ASSERT_EQ(r.status, 0) << r.err;
}

// Searches by the three attributes and copies label, attributes and secret into plain values that
// outlive the libsecret objects.
std::vector<StoredItem> stored_items() {
  std::vector<StoredItem> items;
  GErrorPtr error;
  const auto service =
      GRef<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, base::out(error)));
  if (!service) {
    ADD_FAILURE() << error->message;
    return items;
  }
  // No free functions are given, as the keys and values are string literals.
  const auto query = GRef<GHashTable>::adopt(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(query.get(), const_cast<char*>("service"), const_cast<char*>("ir.quarn.desktop.signin"));
  g_hash_table_insert(query.get(), const_cast<char*>("username"), const_cast<char*>("shared"));
  g_hash_table_insert(query.get(), const_cast<char*>("target"), const_cast<char*>("default"));
  // Without SECRET_SEARCH_ALL at most one match would return, which would hide duplicates. No
  // unlock flag is passed, so items in a locked collection are listed without their secret.
  const auto found = base::adopt_object_list<SecretItem>(secret_service_search_sync(
      service.get(), nullptr, query.get(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, base::out(error)));
  if (error) ADD_FAILURE() << error->message;
  for (const auto& item : found) {
    StoredItem stored;
    const base::GCharPtr label(secret_item_get_label(item.get()));
    stored.label = label ? label.get() : "";
    const auto attributes = GRef<GHashTable>::adopt(secret_item_get_attributes(item.get()));
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, attributes.get());
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      stored.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    // Null when no secret was loaded; stored.secret then stays empty and the item is still listed.
    if (const auto secret = GRef<SecretValue>::adopt(secret_item_get_secret(item.get()))) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret.get(), &length);
      stored.secret.assign(bytes, length);
    }
    items.push_back(std::move(stored));
  }
  return items;
}

// Passes the collection as a one-element, null-terminated path array, the form that "^ao" expects.
void lock_default_collection() {
  const auto bus = session_bus();
  if (!bus) return;
  const std::string collection = default_collection_path(bus.get());
  const gchar* paths[] = {collection.c_str(), nullptr};
  (void)call(bus.get(), "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
             g_variant_new("(^ao)", paths), "(aoo)");
}

// gnome-keyring's own interface unlocks a collection with its password and without a prompt.
void unlock_default_collection() {
  const auto bus = session_bus();
  if (!bus) return;
  const std::string collection = default_collection_path(bus.get());
  // A "plain" session carries secrets unencrypted, so the password can go into the secret
  // structure as it is. That structure names its session, which is why one is opened first and
  // closed at the end.
  const auto opened = call(bus.get(), "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (!opened) return;
  // The "v" yields a new reference held here, while "&o" borrows the session path from `opened`,
  // which must live until the last call.
  GRef<GVariant> output;
  const gchar* session = nullptr;
  g_variant_get(opened.get(), "(v&o)", static_cast<GVariant**>(base::out(output)), &session);
  // Floating: the call below takes it over inside its arguments.
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kKeyringPassword, std::strlen(kKeyringPassword), 1),
      "text/plain");
  (void)call(bus.get(), "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
             "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret), "()");
  (void)call(bus.get(), session, "org.freedesktop.Secret.Session", "Close", nullptr, "()");
}

// Reads the Locked property over D-Bus. False is also returned when the bus or the call fails, but
// the test has then been marked as failed.
bool default_collection_locked() {
  const auto bus = session_bus();
  if (!bus) return false;
  const std::string collection = default_collection_path(bus.get());
  const auto reply = call(bus.get(), collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
  if (!reply) return false;
  GRef<GVariant> value;
  // Properties.Get wraps its answer in a variant, so this unwraps one level to reach the boolean.
  g_variant_get(reply.get(), "(v)", static_cast<GVariant**>(base::out(value)));
  return g_variant_get_boolean(value.get());
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so the
  // pattern has to be a writable string.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/signin-XXXXXX";
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload does not report filesystem errors by throwing, which matters in a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

EmptyBus::EmptyBus() {
  const auto config = dir_.path() / "bus.conf";
  // The temporary stream is closed at the end of this statement, so the configuration is fully
  // written before the daemon reads it.
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << (dir_.path() / "bus").string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  // Without forking, the spawned pid is the daemon itself, and the destructor can signal and reap
  // it.
  std::vector<std::string> argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its fd-limit complaint
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start dbus-daemon";
    return;
  }
  // Set after a successful spawn; otherwise it stays -1 and the destructor has nothing to stop.
  pid_ = pid;
  // The socket file appears once the daemon listens. The wait is at most 500 × 10 ms, about 5
  // seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir_.path() / "bus"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "bus")) << "dbus-daemon did not listen";
}

// Stops and reaps the daemon before dir_ is destroyed, so the directory is removed after its user
// has gone.
EmptyBus::~EmptyBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// A missing or unreadable file gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest redirects descriptor 2 itself, so output from C libraries is caught too. Subclasses
// that override this must call it, because TearDown ends the capture.
void SecretsStayOut::SetUp() { ::testing::internal::CaptureStderr(); }

// For text that the capture does not see, such as the output run_program collects from a child.
void SecretsStayOut::check_text(const std::string& text) {
  for (const auto& s : secrets_) EXPECT_EQ(text.find(s), std::string::npos) << "a secret in: " << text;
}

// Secrets are compared here, at the end, so one registered late in a test also covers earlier
// output. captured() is empty until this has run.
void SecretsStayOut::TearDown() {
  captured_ = ::testing::internal::GetCapturedStderr();
  for (const auto& s : secrets_) {
    EXPECT_EQ(captured_.find(s), std::string::npos) << "a secret reached standard error:\n" << captured_;
  }
  std::fputs(captured_.c_str(), stderr);  // keep the output visible
}

}  // namespace signin_test
