/*
 * Checks how the engine turns environment variables into its connect record, instance name and
 * key-value directory. Each test sets variables through Env, calls the quon_engine function again
 * and compares the result, so those functions have to read the environment on every call. Env
 * lives for one test or one loop pass, and its destructor undoes the changes before the next case
 * begins. The environment belongs to the whole process, so no other thread should use it
 * meanwhile.
 */
#include "quon_engine/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

namespace connect = fenk_protocol::entity::state::view::connect;

// Sets variables for one test and restores the previous values after it.
class Env {
 public:
  // An empty optional marks a variable that did not exist before, so it is removed again instead
  // of being left as an empty string.
  ~Env() {
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, std::optional<std::string> value) {
    // Only the first set of a name saves the old value. HostAndTexts sets WEBTRANSPORT_HOSTNAME
    // several times, and saving again would restore the test's own value.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // Copied into a string because the pointer from getenv may become invalid once setenv or
      // unsetenv runs.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

constexpr const char* ENDPOINT_VARS[] = {"WEBTRANSPORT_HOSTNAME", "WEBTRANSPORT_PORT", "WEBTRANSPORT_CERT_HASH",
                                         "WEBRTC_FINGERPRINT",   "WEBRTC_ICE_UFRAG",  "WEBRTC_ICE_PASS",
                                         "WEBRTC_PORT"};

// Keeps values from the developer's shell out of the results. Call it before setting a case's own
// values, since it would wipe them.
void clear_endpoint(Env& env) {
  for (const char* v : ENDPOINT_VARS) env.set(v, std::nullopt);
}

TEST(ConnectViewFromEnv, PortTable) {
  // A leading plus and leading zeros are accepted, while spaces, signs without digits and trailing
  // letters give 1433. Zero is a real value, not a fallback, and 65535 is the last that fits:
  // 65536 gives 1433.
  const std::pair<std::optional<std::string>, std::uint16_t> cases[] = {
      {"443", 443},  {"+443", 443},  {"0443", 443},     {"0", 0},         {"65535", 65535},
      {"-1", 1433},  {"70000", 1433}, {" 443", 1433},   {"4 43", 1433},   {"+", 1433},
      {"", 1433},    {std::nullopt, 1433}, {"65536", 1433}, {"443a", 1433},
  };
  for (const auto& [text, port] : cases) {
    Env env;
    clear_endpoint(env);
    env.set("WEBTRANSPORT_PORT", text);
    EXPECT_EQ(quon_engine::connect_view_from_env().port(), port) << (text ? *text : "<unset>");
  }
}

TEST(ConnectViewFromEnv, HostAndTexts) {
  Env env;
  clear_endpoint(env);
  auto plain = quon_engine::connect_view_from_env();
  EXPECT_EQ(plain.host(), quon_engine::DEFAULT_HOST);
  EXPECT_EQ(plain.port(), 1433);
  EXPECT_EQ(plain.webrtc_port(), 0);
  // Apart from host and port, the record is the default one.
  auto def = connect::ConnectView::default_();
  auto a = plain.bytes();
  auto b = def.bytes();
  // Must stop the test on a mismatch, because std::equal below reads as many bytes from b as a
  // supplies.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(std::equal(a.begin() + connect::ConnectView::CERT_HASH, a.end(), b.begin() + connect::ConnectView::CERT_HASH));

  env.set("WEBTRANSPORT_HOSTNAME", "");
  EXPECT_EQ(quon_engine::connect_view_from_env().host(), quon_engine::DEFAULT_HOST) << "empty counts as unset";

  const std::string h256(256, 'h');
  env.set("WEBTRANSPORT_HOSTNAME", h256);
  EXPECT_EQ(quon_engine::connect_view_from_env().host(), h256);
  env.set("WEBTRANSPORT_HOSTNAME", h256 + "h");
  auto over = quon_engine::connect_view_from_env();
  EXPECT_EQ(over.host(), "") << "over-long host is stored empty, not replaced by the default";
  const auto image = over.host_image();  // no content and a zero length word
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t byte) { return byte == 0; }));

  env.set("WEBTRANSPORT_CERT_HASH", "ab12");
  env.set("WEBRTC_FINGERPRINT", "fp");
  env.set("WEBRTC_ICE_UFRAG", "uf");
  // One byte over 256, so this field alone ends up empty while its neighbours keep their texts.
  env.set("WEBRTC_ICE_PASS", std::string(257, 'p'));
  env.set("WEBRTC_PORT", "5000");
  auto full = quon_engine::connect_view_from_env();
  EXPECT_EQ(full.cert_hash(), "ab12");
  EXPECT_EQ(full.webrtc_fingerprint(), "fp");
  EXPECT_EQ(full.webrtc_ice_ufrag(), "uf");
  EXPECT_EQ(full.webrtc_ice_pass(), "");
  EXPECT_EQ(full.webrtc_port(), 5000);
  // Unparsable text falls back to 0 here, not to 1433 as for the other port.
  env.set("WEBRTC_PORT", "abc");
  EXPECT_EQ(quon_engine::connect_view_from_env().webrtc_port(), 0);
}

TEST(InstanceNamespace, Table) {
  const std::string allowed64(64, 'a');
  // At most 64 characters pass, and one bad character rejects the whole name instead of being
  // stripped.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"dev_2", "dev_2"},     {"A-b", "A-b"},           {allowed64, allowed64}, {allowed64 + "a", std::nullopt},
      {"", std::nullopt},     {"dev.2", std::nullopt},  {"a.b", std::nullopt},  {"dev 2", std::nullopt},
      {"d\xc3\xa9v", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    Env env;
    env.set("QUON_INSTANCE_NAMESPACE", value);
    EXPECT_EQ(quon_engine::instance_namespace(), expected) << (value ? *value : "<unset>");
  }
  EXPECT_EQ(quon_engine::instance_name(std::nullopt), "quon-call");
  EXPECT_EQ(quon_engine::instance_name(std::string("dev_2")), "quon-call-dev_2");
}

TEST(KvStoreDir, FirstNonEmptyBaseWins) {
  struct Case {
    std::optional<std::string> xdg, appdata, home;
    std::string expected;  // "" = under the temporary directory
  };
  const Case cases[] = {
      {"/x", "/a", "/h", "/x/quon-call/kv"},
      {std::nullopt, "/a", "/h", "/a/quon-call/kv"},
      {"", "/a", "/h", "/a/quon-call/kv"},  // empty counts as unset, never a relative path
      {"", "", "/h", "/h/.local/share/quon-call/kv"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    Env env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("APPDATA", c.appdata);
    env.set("HOME", c.home);
    const auto dir = quon_engine::kv_store_dir("quon-call");
    // The temporary directory differs between machines, so its expected path is built at run time.
    if (c.expected.empty()) {
      EXPECT_EQ(dir, std::filesystem::temp_directory_path() / "quon-call" / "kv");
    } else {
      EXPECT_EQ(dir, std::filesystem::path(c.expected));
    }
    EXPECT_TRUE(dir.is_absolute());
  }
}

}  // namespace
