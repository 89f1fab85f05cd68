/*
 * Tests the on-disk key-value store in real temporary directories: how keys become file names, how
 * reads, writes and removals act on disk, how values under older Base64-named files are moved in,
 * and what a killed writer leaves behind. The fixture gives each test its own root and a `kv` path
 * under it that does not exist yet, so a store also meets its first use. Tests act through
 * FileStore or import_legacy, then look at the directory itself, which pins the file layout as
 * well as the returned values. The import tests also compare captured log text.
 */
#include "quon_engine/resources/storage/file_store.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "base/log.hpp"
#include "base/testing/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using quon_engine::resources::storage::native::Bytes;
using quon_engine::resources::storage::native::FileStore;

class TempDir : public ::testing::Test {
 protected:
  // The process id and test name keep concurrent runs apart, and the removal clears what an
  // earlier process with the same id may have left. `dir_` is only named here; creating it would
  // defeat the checks on a store without a directory.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quon-kv-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    dir_ = root_ / "kv";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file that cannot be opened also gives empty Bytes, so this cannot tell absent from empty.
  static Bytes file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Creates the parent directories, so a test can plant files before any store write. The stream
  // is a temporary that closes at the end of its statement, so the content can be read back on
  // return.
  static void put_file(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (!fs::exists(dir_)) return out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare with a sorted
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_, dir_;
};

TEST(FileStoreNames, Sha256AndBase64url) {
  using namespace quon_engine::resources::storage::native;
  EXPECT_EQ(key_file_name(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(key_file_name("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // URL-safe alphabet, no padding, both ways.
  const std::pair<std::string, std::string> b64[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"qv.account_ids", "cXYuYWNjb3VudF9pZHM"},
      {"\xfb\xff", "-_8"},
  };
  for (const auto& [key, stem] : b64) {
    EXPECT_EQ(legacy_stem(key), stem);
    auto back = decode_base64url(stem);
    ASSERT_TRUE(back) << stem;
    EXPECT_EQ(std::string(back->begin(), back->end()), key);
  }
  // "Zg" is 'f' followed by four zero bits. "Zh" carries the same byte but leaves 0001 over, so
  // accepting it would give one key two file names. "Z" holds only six bits, too few for a byte.
  for (std::string_view bad : {"Zg==", "Zh", "Z", "Zm9v+", "Zm/v", "a b"}) {
    EXPECT_FALSE(decode_base64url(bad)) << bad << " (padding, non-zero trailing bits or foreign characters)";
  }
}

TEST_F(TempDir, ReadWriteDeleteOnDisk) {
  using quon_engine::resources::storage::native::key_file_name;
  FileStore store(dir_);
  // Before the directory exists: absent, and a delete succeeds.
  auto none = store.read("qv.selected_account");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
  EXPECT_TRUE(store.remove("qv.selected_account").ok());
  EXPECT_FALSE(fs::exists(dir_)) << "only a write creates the directory";

  // The NUL and 0xff bytes would expose any step that treats the value as a C string or as text.
  const Bytes value = {'4', '2', 0, 0xff};
  ASSERT_TRUE(store.write("qv.selected_account", Bytes{'o', 'l', 'd'}).ok());
  ASSERT_TRUE(store.write("qv.selected_account", value).ok());
  ASSERT_TRUE(store.write("", Bytes{}).ok());
  // One file per key, named by the digest, holding the raw value; no temp
  // file is left behind.
  std::vector<std::string> expected = {key_file_name(""), key_file_name("qv.selected_account")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(file_bytes(dir_ / key_file_name("qv.selected_account")), value);
  EXPECT_EQ(fs::file_size(dir_ / "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"), 0u);

  auto empty = store.read("");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty.value().has_value()) << "an empty value is present, not missing";
  EXPECT_TRUE(empty.value()->empty());
  EXPECT_EQ(*store.read("qv.selected_account").value(), value);

  ASSERT_TRUE(store.remove("qv.selected_account").ok());
  EXPECT_FALSE(store.read("qv.selected_account").value().has_value());

  // A system error is reported, not taken for "missing".
  const fs::path blocked = root_ / "file-not-dir";
  // A regular file in place of a parent directory makes the write fail even for root, which a
  // permission change would not.
  put_file(blocked, "x");
  FileStore broken(blocked / "kv");
  EXPECT_FALSE(broken.write("k", value).ok());
}

// Captures the storage target's log lines, at every level.
class LogCapture : public base::testing::LogCapture {
 public:
  LogCapture() : base::testing::LogCapture({"quon_engine::resources::storage::native"}, base::log::Level::trace) {}
};

TEST_F(TempDir, LegacyImport) {
  using namespace quon_engine::resources::storage::native;
  FileStore store(dir_);
  // The length is explicit because the literal contains a NUL: five characters, the NUL and 0xff
  // make 7. Without it the string would stop after "[1,2]".
  put_file(dir_ / (legacy_stem("qv.account_ids") + ".kv"), std::string("[1,2]\0\xff", 7));
  put_file(dir_ / (legacy_stem("qv.selected_account") + ".kv"), "legacy");
  // Written before the import, so the import finds both a current and a legacy value for this key.
  // The current one must stay, and the legacy file must still go.
  ASSERT_TRUE(store.write("qv.selected_account", Bytes{'n', 'e', 'w'}).ok());
  // Left alone and silent: padding, not Base64, non-UTF-8 key, ".kv" alone,
  // upper-case extension, temp files.
  const std::vector<std::string> untouched = {"Zg==.kv", "not base64!.kv", legacy_stem("\xff\xfe") + ".kv", ".kv",
                                              legacy_stem("k") + ".KV", "1-0.tmp"};
  for (const auto& n : untouched) put_file(dir_ / n, "x");

  LogCapture logs;
  import_legacy(dir_, store);
  EXPECT_EQ(*store.read("qv.account_ids").value(), Bytes({'[', '1', ',', '2', ']', 0, 0xff}));
  EXPECT_EQ(*store.read("qv.selected_account").value(), Bytes({'n', 'e', 'w'})) << "an existing value wins";
  EXPECT_FALSE(fs::exists(dir_ / (legacy_stem("qv.account_ids") + ".kv")));
  EXPECT_FALSE(fs::exists(dir_ / (legacy_stem("qv.selected_account") + ".kv")));
  for (const auto& n : untouched) EXPECT_TRUE(fs::exists(dir_ / n)) << n;
  EXPECT_EQ(logs.text(), "");
}

// Keys a and b fail at different steps of the same run, and both warnings are expected, so one
// failing entry must not end the import.
TEST_F(TempDir, LegacyImportFailuresAreLoggedAndRetried) {
  using namespace quon_engine::resources::storage::native;
  FileStore store(dir_);
  // Unreadable legacy value: the legacy name is a directory.
  const fs::path unreadable = dir_ / (legacy_stem("a") + ".kv");
  fs::create_directories(unreadable);
  // Probe failure: the key's value path is a directory.
  fs::create_directories(dir_ / key_file_name("b"));
  put_file(dir_ / (legacy_stem("b") + ".kv"), "v");

  LogCapture logs;
  import_legacy(dir_, store);
  const std::string text = logs.text();
  EXPECT_NE(text.find("warning storage import: unreadable legacy value for a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("warning storage import: probe of b failed: "), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(unreadable)) << "kept for the next start";
  EXPECT_TRUE(fs::exists(dir_ / (legacy_stem("b") + ".kv")));

  // The next start, with the obstacle gone, moves the value.
  fs::remove(dir_ / key_file_name("b"));
  // The directory standing in for a's legacy file is still there, so this also shows that it does
  // not hold up b.
  import_legacy(dir_, store);
  EXPECT_EQ(*store.read("b").value(), Bytes{'v'});
  EXPECT_FALSE(fs::exists(dir_ / (legacy_stem("b") + ".kv")));

  if (::geteuid() == 0) return;  // a read-only directory does not stop root
  const fs::path ro = root_ / "ro";
  FileStore ro_store(ro);
  put_file(ro / (legacy_stem("c") + ".kv"), "v");
  // Read and execute still allow listing the directory and opening the legacy file. Only creating
  // or removing entries is denied, so the failure comes at the rewrite and not at the read.
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  LogCapture logs2;
  import_legacy(ro, ro_store);
  EXPECT_NE(logs2.text().find("warning storage import: rewrite of c failed: "), std::string::npos) << logs2.text();
  // Without write permission restored, TearDown could not delete the file inside.
  fs::permissions(ro, fs::perms::owner_all);
}

// A child process writes self-checking values in a loop and is killed with
// SIGKILL at a random moment, 50 times. Every value read afterwards must be
// a whole value some write produced: never torn, never empty.
TEST_F(TempDir, KilledWriterLeavesWholeValues) {
  constexpr int KEYS = 4;
  // The first four bytes hold n, lowest byte first; the length and the fill byte also follow from
  // n. For n = 14 the size is 4 + 512 + 1 * 1021 = 1537 and the rest is filled with 14. A cut or
  // mixed value then disagrees with its own header.
  auto make_value = [](std::uint32_t n) {
    Bytes v(4 + 512 + (n % 13) * 1021, static_cast<std::uint8_t>(n % 251));
    for (int i = 0; i < 4; ++i) v[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return v;
  };
  // Rebuilds the whole value from the n in its header and compares. Anything under four bytes, the
  // empty value included, is refused before the header is read.
  auto check = [&](const Bytes& v) {
    if (v.size() < 4) return false;
    const std::uint32_t n = v[0] | (v[1] << 8) | (v[2] << 16) | (static_cast<std::uint32_t>(v[3]) << 24);
    return v == make_value(n);
  };
  std::mt19937 rng(12345);
  std::uint32_t seed = 1;
  std::vector<bool> written(KEYS, false);
  for (int round = 0; round < 50; ++round) {
    // The child says when it has written every key once, so that a loaded
    // machine cannot kill it before it made any progress.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this loop, so it cannot run the parent's remaining test code or the
    // fixture's clean-up. Only a signal ends it.
    if (child == 0) {
      ::close(ready[0]);
      FileStore store(dir_);
      for (std::uint32_t n = seed;; ++n) {
        (void)store.write("key" + std::to_string(n % KEYS), make_value(n));
        // Any KEYS consecutive numbers cover each remainder once, so at seed + 3 all four keys
        // have been attempted.
        if (n == seed + KEYS - 1) {
          const char one = 1;
          (void)!::write(ready[1], &one, 1);
        }
      }
    }
    ::close(ready[1]);
    pollfd wait_ready{ready[0], POLLIN, 0};
    // EXPECT, not ASSERT: after a timeout the child must still be killed and reaped below.
    EXPECT_EQ(::poll(&wait_ready, 1, 60'000), 1) << "the writer made no progress in round " << round;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The wait has reaped the child, so no writer is active during the reads. This check confirms
    // that a signal ended it and that it did not exit by itself.
    ASSERT_TRUE(WIFSIGNALED(status));
    seed += 100000;
    FileStore store(dir_);
    for (int k = 0; k < KEYS; ++k) {
      auto v = store.read("key" + std::to_string(k));
      ASSERT_TRUE(v.ok()) << v.error();
      // A key may be missing only until it has been seen once. `written` is kept across rounds, so
      // a later disappearance counts as a lost value.
      if (!v.value()) {
        EXPECT_FALSE(written[k]) << "a value that existed went missing in round " << round;
        continue;
      }
      written[k] = true;
      EXPECT_TRUE(check(*v.value())) << "torn value for key" << k << " in round " << round << " ("
                                     << v.value()->size() << " bytes)";
    }
  }
  // If every read had come back missing, the loop above would pass without checking a single
  // value.
  EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](bool b) { return b; })) << "the writer made progress";
}

}  // namespace
