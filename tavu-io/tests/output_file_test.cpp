// Files appear complete or not at all, through links, keeping their mode; FIFOs and devices are
// written in place; stale temporary twins are cleared.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <tavu_io/output_file.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

class FileTest : public tavu_io_test::ScratchFolderTest {
 protected:
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }
  static std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(FileTest, OutputFileAppearsOnlyOnCommit) {
  const fs::path target = folder_ / "out.txt";
  {
    auto file = tavu_io::OutputFile::create(target);
    ASSERT_TRUE(file.has_value());
    file->stream() << "abandoned";
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(entries(), 0U);  // no temporary file left behind
  {
    std::ofstream(target) << "old";
    auto file = tavu_io::OutputFile::create(target);
    ASSERT_TRUE(file.has_value());
    file->stream() << "new";
    EXPECT_EQ(content(target), "old");  // untouched until the commit
    auto moved = std::move(*file);
    ASSERT_TRUE(moved.commit().has_value());
  }
  EXPECT_EQ(content(target), "new");
  EXPECT_EQ(entries(), 1U);
}

TEST_F(FileTest, OutputFileRefusesAFolderOrAMissingFolder) {
  const auto into_folder = tavu_io::OutputFile::create(folder_);
  ASSERT_FALSE(into_folder.has_value());
  EXPECT_EQ(tavu_io::to_string(into_folder.error()),
            folder_.string() + ": cannot write: is a directory");
  const auto missing = tavu_io::OutputFile::create(folder_ / "no" / "p.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(tavu_io::to_string(missing.error()),
            (folder_ / "no" / "p.json").string() + ": cannot create: No such file or directory");
}

// Writes `text` to `target` through an OutputFile and commits it; the error text, or "".
std::string write_through(const fs::path& target, const std::string& text) {
  auto file = tavu_io::OutputFile::create(target);
  if (!file) return tavu_io::to_string(file.error());
  file->stream() << text;
  const auto committed = file->commit();
  return committed ? "" : tavu_io::to_string(committed.error());
}

mode_t permissions_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Runs `body` in a child process and gives its exit status (-1 when it was killed).
template <typename Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileTest, OutputFileReplacesWhatALinkLeadsToAndKeepsTheMode) {
  std::ofstream(folder_ / "real.json") << "old";
  fs::create_directory(folder_ / "sub");
  fs::create_symlink("real.json", folder_ / "link.json");               // relative
  fs::create_symlink(folder_ / "link.json", folder_ / "sub" / "chain");  // absolute, to a link
  fs::create_symlink("../made.json", folder_ / "sub" / "dangling");     // to nothing yet
  for (const auto& [written, landed] : std::vector<std::pair<fs::path, fs::path>>{
           {folder_ / "link.json", folder_ / "real.json"},
           {folder_ / "sub" / "chain", folder_ / "real.json"},
           {folder_ / "sub" / "dangling", folder_ / "made.json"}}) {
    SCOPED_TRACE(written.string());
    ASSERT_EQ(write_through(written, "new " + written.filename().string()), "");
    EXPECT_TRUE(fs::is_symlink(written));
    EXPECT_EQ(content(landed), "new " + written.filename().string());
  }
  EXPECT_EQ(entries(), 4U);  // real.json, made.json, link.json, sub: no twin left
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "sub"), {}), 2);

  fs::create_symlink("loop", folder_ / "loop");
  EXPECT_EQ(write_through(folder_ / "loop", "x"),
            (folder_ / "loop").string() + ": cannot write: Too many levels of symbolic links");

  // The mode of a replaced file stays, even one that forbids its owner to write; a new file gets
  // the one the umask gives.
  for (const mode_t mode : {mode_t{0600}, mode_t{0754}, mode_t{0444}}) {
    const fs::path path = folder_ / ("mode" + std::to_string(mode));
    std::ofstream(path) << "old";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(write_through(path, "new"), "");
    EXPECT_EQ(permissions_of(path), mode);
    EXPECT_EQ(content(path), "new");
  }
  const mode_t umask = ::umask(027);
  ASSERT_EQ(write_through(folder_ / "fresh", "new"), "");
  ::umask(umask);
  EXPECT_EQ(permissions_of(folder_ / "fresh"), 0640U);
}

TEST_F(FileTest, OutputFileKeepsTheOwnerAndRefusesPlantedLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  const fs::path owned = folder_ / "owned";
  std::ofstream(owned) << "old";
  ASSERT_EQ(::chown(owned.c_str(), 4321, 4322), 0);
  ASSERT_EQ(write_through(owned, "new"), "");
  struct stat status {};
  ASSERT_EQ(::stat(owned.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 4321U);
  EXPECT_EQ(status.st_gid, 4322U);

  // Another user's link in a sticky folder anyone may write to (as in /tmp) is not followed; the
  // same link in a private folder is.
  const fs::path shared = folder_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(owned, shared / "planted");
  ASSERT_EQ(::lchown((shared / "planted").c_str(), 4321, 4321), 0);
  EXPECT_EQ(write_through(shared / "planted", "redirected"),
            (shared / "planted").string() +
                ": cannot write: refusing to follow another user's symbolic link in a folder that "
                "anyone may write to");
  EXPECT_EQ(content(owned), "new");
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  EXPECT_EQ(write_through(shared / "planted", "followed"), "");
  EXPECT_EQ(content(owned), "followed");
}

TEST_F(FileTest, OutputFileWritesFifosAndDevicesInPlace) {
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big(300000, 'x');  // more than a pipe holds: the reader must see all of it
  std::string received;
  std::thread reader([&] { received = content(fifo); });
  EXPECT_EQ(write_through(fifo, big), "");
  reader.join();
  EXPECT_EQ(received, big);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entries(), 1U);

  EXPECT_EQ(write_through("/dev/null", "gone"), "");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  fs::create_symlink("/dev/null", folder_ / "null-link");
  EXPECT_EQ(write_through(folder_ / "null-link", "gone"), "");
  EXPECT_TRUE(fs::is_symlink(folder_ / "null-link"));

  // An open file reached through procfs is appended to, not replaced: so a caller's
  // "-o /dev/stdout >> log" adds to the log.
  const fs::path log = folder_ / "log";
  std::ofstream(log) << "first\n";
  const int descriptor = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const fs::path through_proc = "/proc/self/fd/" + std::to_string(descriptor);
  EXPECT_EQ(write_through(through_proc, "second\n"), "");
  ::close(descriptor);
  EXPECT_EQ(content(log), "first\nsecond\n");
}

TEST_F(FileTest, AFailedWriteSaysWhyAndLeavesTheTargetUntouched) {
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(write_through("/dev/full", big), "/dev/full: cannot write: No space left on device");
  const auto report = tavu_package::generate_synthetic_profile({.tiles = 2, .steps = 5, .seed = 1});
  const auto written = tavu_io::write_profile(report, "/dev/full");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(tavu_io::to_string(written.error()),
            "/dev/full: cannot write: No space left on device");

  // A regular file on a disk that runs out: a file size limit stands in for the full disk.
  const fs::path target = folder_ / "kept.json";
  std::ofstream(target) << "old";
  const fs::path message = folder_ / "message";
  const int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string error = write_through(target, big);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::ofstream(message) << error;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(content(message), target.string() + ": cannot write: File too large");
  EXPECT_EQ(content(target), "old");
  EXPECT_EQ(entries(), 2U);  // kept.json and the message: the twin is gone
}

TEST_F(FileTest, StaleTwinsAreRemovedAndLiveOnesKept) {
  const fs::path target = folder_ / "out.json";
  const std::string twin_prefix = ".out.json.tmp-";
  const auto twins = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name != "out.json") names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
  };

  // A live writer in another process, stopped before its commit. It waits for a byte, or for
  // the end of this process, on `go`.
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(go[1]);
    auto file = tavu_io::OutputFile::create(target);
    if (!file) ::_exit(2);
    file->stream() << "from the other writer";
    char byte = 0;
    (void)!::write(ready[1], &byte, 1);
    ::_exit(::read(go[0], &byte, 1) == 1 && file->commit() ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(go[0]);
  struct Release {
    int descriptors[2];
    ~Release() {
      for (const int descriptor : descriptors) ::close(descriptor);
    }
  } release{{ready[0], go[1]}};
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const std::string live_prefix = twin_prefix + std::to_string(writer) + "-";
  ASSERT_EQ(twins().size(), 1U);
  ASSERT_TRUE(twins()[0].starts_with(live_prefix));

  // A writer killed mid-write leaves its twin (and leaves the live writer's alone).
  EXPECT_EQ(in_child([&] {
              auto file = tavu_io::OutputFile::create(target);
              file->stream() << std::string(100000, 'x') << std::flush;
              ::kill(::getpid(), SIGKILL);
            }),
            -1);
  ASSERT_EQ(twins().size(), 2U);

  // A pid that is certainly no live process, and files named like twins that must stay: held
  // under lock, written by this live process, of the old unmarked form, of another target, or
  // not a pid at all.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string dead_pid = std::to_string(dead);
  const std::vector<std::string> kept = {
      twin_prefix + dead_pid + "-1",                    // locked below
      twin_prefix + std::to_string(::getpid()) + "-2",  // a live pid
      twin_prefix + "123456789012",                     // no pid
      twin_prefix + "x-3",                              // no pid
      twin_prefix + dead_pid + "-4z",                   // not digits
      ".other.json.tmp-" + dead_pid + "-5",             // another target
  };
  for (const std::string& name : kept) std::ofstream(folder_ / name) << "keep";
  std::ofstream(folder_ / (twin_prefix + dead_pid + "-6")) << "stale";
  const int held = ::open((folder_ / kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(twins().size(), kept.size() + 3);

  // The next writer removes the killed writer's twin and the unlocked one of a dead pid.
  EXPECT_EQ(write_through(target, "mine"), "");
  ::close(held);
  std::vector<std::string> want = kept;
  for (const std::string& name : twins()) {
    if (name.starts_with(live_prefix)) want.push_back(name);
  }
  std::ranges::sort(want);
  EXPECT_EQ(twins(), want);
  EXPECT_EQ(want.size(), kept.size() + 1);
  EXPECT_EQ(content(target), "mine");

  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(content(target), "from the other writer");
}

TEST_F(FileTest, TextThatIsNotUtf8IsRefusedWithItsPathAndNothingIsWritten) {
  auto report = tavu_package::generate_synthetic_profile({.tiles = 4, .steps = 20, .seed = 5});
  report.tiles[3].samples[17].step.kernel = "bad \xff";
  const fs::path target = folder_ / "p.json";
  std::ofstream(target) << "old";
  const auto written = tavu_io::write_profile(report, target);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(tavu_io::to_string(written.error()),
            target.string() + ": tiles[3].samples[17].kernel: the text is not valid UTF-8");
  EXPECT_EQ(content(target), "old");
  EXPECT_EQ(entries(), 1U);

  report.tiles[3].samples[17].step.kernel = "k";
  report.tiles[0].samples[2].step.metadata[1].value = "\xc3";
  std::ostringstream stream;
  const auto streamed = tavu_io::write_profile(report, stream, "-");
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error().path, "tiles[0].samples[2].metadata[1][1]");
  EXPECT_TRUE(stream.str().empty());
}

}  // namespace
