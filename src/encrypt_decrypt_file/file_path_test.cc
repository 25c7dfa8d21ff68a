/*
 * Tests the lexical path helpers against tables of inputs and expected outputs, then drives whole
 * files through EncryptFileFromPath and DecryptFileFromPath inside a fresh temporary directory.
 * FileTest gives each test its own directory, a fixed umask and a new symmetric key, and it undoes
 * all of these in TearDown. The cases check container and output names and their numbered
 * suffixes, the permission bits of the files produced, the outcome when all 100 names are taken,
 * symbolic links at the target, concurrent decryptions, stored names that contain "..", header
 * parsing from an open descriptor, relative input paths, and removal of partly written files.
 */
#include "encrypt_decrypt_file/file_path.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "encrypt_decrypt_file/encrypt_decrypt_file.h"
#include "symmetric_key/sym_key.h"

namespace voxil::encrypt_decrypt_file {
namespace {

namespace fs = std::filesystem;
using symmetric_key::SymKey;
using testing::HasSubstr;
using testing::UnorderedElementsAreArray;

// Passed as the message id on each encryption and expected back unchanged from ParseFileHeader.
constexpr char kSessionId[] = "6f1c2a3e-9b4d-4e5f-a1b2-c3d4e5f60718";

TEST(PathTest, CleanPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"a/../b", "b"},
      {"/../x", "/x"},
      {"../../x", "../../x"},
      {"a/..", "."},
      {"/a/b/../../..", "/"},
      {"/tmp/d/report (1).pdf", "/tmp/d/report (1).pdf"},
  };
  // Streaming `c.in` names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(PathTest, BaseDirAndExtension) {
  EXPECT_EQ(BaseName("/a/b/report.pdf"), "report.pdf");
  EXPECT_EQ(BaseName("report.pdf"), "report.pdf");
  EXPECT_EQ(BaseName("a/b/"), "b");
  EXPECT_EQ(DirName("report.pdf"), ".");
  EXPECT_EQ(DirName("/a//b/report.pdf"), "/a/b");
  EXPECT_EQ(DirName("/report.pdf"), "/");
  struct Case {
    const char* name;
    const char* stem;
    const char* ext;
  } cases[] = {
      {"notes", "notes", ""},
      {"a.tar.gz", "a.tar", ".gz"},
      {".bashrc", "", ".bashrc"},
      {"trailing.", "trailing", "."},
  };
  // "trailing." shows that a final dot alone counts as the extension.
  for (const Case& c : cases) {
    StemExt s = SplitExt(c.name);
    EXPECT_EQ(s.stem, c.stem) << c.name;
    EXPECT_EQ(s.ext, c.ext) << c.name;
  }
}

// Each test works in its own mkdtemp directory with umask 022 and a newly generated key. TearDown
// restores the umask and removes the directory, ignoring errors.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "voxil-file-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so `tmpl` then holds the name of the created
    // directory.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // A fixed umask makes the Perm comparisons predictable; the old mask is kept for TearDown.
    oldMask_ = ::umask(022);
    key_ = SymKey::Generate().value();
  }
  void TearDown() override {
    ::umask(oldMask_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void Write(const std::string& name, std::string_view content, mode_t perm = 0644) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // chmod. The chmod is needed because the mode of a newly created file is reduced by the umask.
    std::ofstream(Path(name), std::ios::binary) << content;
    ASSERT_EQ(::chmod(Path(name).c_str(), perm), 0);
  }

  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }

  mode_t Perm(const std::string& path) const {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    // 07777 keeps the special bits too, so a stray setuid, setgid or sticky bit would fail the
    // comparisons.
    return st.st_mode & 07777;
  }

  std::string dir_;
  mode_t oldMask_ = 0;
  std::shared_ptr<const SymKey> key_;
};

// The container is named after the clear name plus ".voxil". A suffix goes before the clear name's
// last extension, so "a.tar.gz" gives "a.tar (1).gz.voxil".
TEST_F(FileTest, EncryptedNamesTakeTheNextFreeSuffix) {
  struct Case {
    const char* clear;
    std::vector<std::string> expected;  // names of three successive encryptions
  } cases[] = {
      {"notes", {"notes.voxil", "notes (1).voxil", "notes (2).voxil"}},
      {"a.tar.gz", {"a.tar.gz.voxil", "a.tar (1).gz.voxil", "a.tar (2).gz.voxil"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clear);
    Write(c.clear, "content");
    for (const std::string& want : c.expected) {
      Result<std::string> out = EncryptFileFromPath(Path(c.clear), kSessionId, key_.get());
      ASSERT_TRUE(out.ok()) << out.error().Text();
      EXPECT_EQ(*out, Path(want));
    }
  }
}

TEST_F(FileTest, DecryptWritesNextToTheContainerUnderTheStoredName) {
  Write("report.pdf", "the report", 0640);
  std::string container = EncryptFileFromPath(Path("report.pdf"), kSessionId, key_.get()).value();
  EXPECT_EQ(container, Path("report.pdf.voxil"));
  EXPECT_EQ(Perm(container), 0640u);  // the clear file's bits

  ASSERT_EQ(::chmod(container.c_str(), 0604), 0);
  Result<std::string> out = DecryptFileFromPath(container, key_.get());
  ASSERT_TRUE(out.ok()) << out.error().Text();
  // The clear file still exists, so decryption takes the first numbered candidate.
  EXPECT_EQ(*out, Path("report (1).pdf"));  // report.pdf is taken
  EXPECT_EQ(Read(*out), "the report");
  EXPECT_EQ(Perm(*out), 0604u);  // the container's bits, not the archive's 0600
  EXPECT_EQ(Read(Path("report.pdf")), "the report");

  // Bits the umask removes stay removed.
  ::umask(077);
  out = DecryptFileFromPath(container, key_.get());
  ASSERT_TRUE(out.ok());
  // 0604 less umask 077 leaves 0600.
  EXPECT_EQ(Perm(*out), 0600u);
}

TEST_F(FileTest, AllHundredNamesTaken) {
  Write("report.pdf", "x");
  std::string container = EncryptFileFromPath(Path("report.pdf"), kSessionId, key_.get()).value();
  // Together with report.pdf, these fill every candidate from n 0 to 99.
  for (int n = 1; n <= 99; ++n) Write("report (" + std::to_string(n) + ").pdf", "x");
  std::vector<std::string> before = Names();

  Result<std::string> out = DecryptFileFromPath(container, key_.get());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Text(), "unable to find a free filename");
  EXPECT_TRUE(out.error().Is(ErrorGetFreeFilenameNoFreeFilename));
  EXPECT_EQ(getFreeFilePath(dir_, "report", ".pdf").error().Text(),
            "unable to find a free filename");
  // A failed search creates no file.
  EXPECT_THAT(Names(), UnorderedElementsAreArray(before));
  // The "/./" on the directory is cleaned away, and ".txt" names are all free.
  EXPECT_EQ(*getFreeFilePath(dir_ + "/./", "report", ".txt"), Path("report.txt"));
}

// A failing query other than "no such file" still ends the search at that candidate; the
// exclusive create that follows reports the real failure.
TEST_F(FileTest, FirstCandidateWhoseQueryFailsIsReturned) {
  Write("plain", "x");
  // "plain" is a regular file, so querying a path beneath it fails and the first candidate comes
  // back at once.
  EXPECT_EQ(*getFreeFilePath(Path("plain"), "report", ".pdf"), Path("plain/report.pdf"));
  Result<std::string> out = WriteNewFile(Path("plain"), "report", ".pdf", AsBytes("c"), 0600);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().Text(), HasSubstr("not a directory"));
}

TEST_F(FileTest, DanglingSymlinkAtTheTargetIsNotFollowed) {
  Write("report.pdf", "secret");
  std::string container = EncryptFileFromPath(Path("report.pdf"), kSessionId, key_.get()).value();
  ASSERT_EQ(::unlink(Path("report.pdf").c_str()), 0);
  std::string target = Path("elsewhere.pdf");
  ASSERT_EQ(::symlink(target.c_str(), Path("report.pdf").c_str()), 0);

  // lstat sees the link itself, so report.pdf counts as taken even though its target does not
  // exist.
  EXPECT_EQ(*getFreeFilePath(dir_, "report", ".pdf"), Path("report (1).pdf"));
  Result<std::string> out = DecryptFileFromPath(container, key_.get());
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(*out, Path("report (1).pdf"));
  // The exclusive create does not follow the link, so the link's target is never created.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(Path("report.pdf")));
}

TEST_F(FileTest, ConcurrentDecryptionsGetDistinctFiles) {
  Write("report.pdf", std::string(100000, 'r'));
  std::string container = EncryptFileFromPath(Path("report.pdf"), kSessionId, key_.get()).value();
  ASSERT_EQ(::unlink(Path("report.pdf").c_str()), 0);

  constexpr int kThreads = 8;
  // Every slot starts out as an error, so a slot no thread filled would fail the ok check below.
  std::vector<Result<std::string>> results(kThreads, Error::Plain("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own slot `i`.
    threads.emplace_back([&, i] { results[i] = DecryptFileFromPath(container, key_.get()); });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> paths;
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error().Text();
    paths.insert(*r);
    EXPECT_EQ(Read(*r), std::string(100000, 'r'));
  }
  std::set<std::string> expected{Path("report.pdf")};
  for (int n = 1; n < kThreads; ++n)
    expected.insert(Path("report (" + std::to_string(n) + ").pdf"));
  // Exactly report.pdf and report (1) to report (7): no two threads got the same name and none was
  // skipped.
  EXPECT_EQ(paths, expected);
}

TEST_F(FileTest, StoredNameCannotLeaveTheDirectory) {
  Bytes container = EncryptFile(AsBytes("x"), "../../escape.txt", kSessionId, key_.get()).value();
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  std::string path = Path("sub/c.voxil");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(container.data()),
             static_cast<std::streamsize>(container.size()));
  Result<std::string> out = DecryptFileFromPath(path, key_.get());
  ASSERT_TRUE(out.ok()) << out.error().Text();
  // Only the final element of the stored name is used, so the output lands beside the container in
  // "sub".
  EXPECT_EQ(*out, Path("sub/escape.txt"));
}

TEST_F(FileTest, ParseFileHeaderFromAnOpenFile) {
  Write("notes", "n");
  std::string container = EncryptFileFromPath(Path("notes"), kSessionId, key_.get()).value();
  int fd = ::open(container.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileReader reader(fd);
  Result<std::string> id = ParseFileHeader(reader);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 59);  // just after the header
  ::close(fd);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(*id, kSessionId);

  // A file announcing a header longer than the file is refused before any allocation.
  std::string bad = "VOXILENC_";
  // The expected message below reads these four bytes as header length 16777216, far beyond this
  // 113-byte file.
  bad += std::string("\x00\x00\x00\x01", 4);  // 16 MiB
  bad += std::string(100, 'h');
  Write("bad.voxil", bad);
  fd = ::open(Path("bad.voxil").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileReader badReader(fd);
  Result<std::string> refused = ParseFileHeader(badReader);
  ::close(fd);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(),
            "unexpected end of file - bad header length : header length 16777216");
}

TEST_F(FileTest, RelativePathGivesAnAbsoluteResult) {
  Write("notes", "n");
  std::string cwd = fs::current_path().string();
  // The working directory is restored before any ASSERT, because an ASSERT would return with the
  // process still inside `dir_`.
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  Result<std::string> out = EncryptFileFromPath("notes", kSessionId, key_.get());
  Result<std::string> back = out.ok() ? DecryptFileFromPath("./notes.voxil", key_.get()) : out;
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(*out, Path("notes.voxil"));
  ASSERT_TRUE(back.ok()) << back.error().Text();
  // "notes" still exists, and a name without an extension takes its suffix at the end.
  EXPECT_EQ(*back, Path("notes (1)"));
}

TEST_F(FileTest, FailuresLeaveNothingBehind) {
  Write("notes", std::string(8192, 'n'));
  Result<std::string> missing = EncryptFileFromPath(Path("absent"), kSessionId, key_.get());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + Path("absent") + ": no such file or directory");
  EXPECT_EQ(EncryptFileFromPath(Path("notes"), kSessionId, nullptr).error().Text(),
            "encrypt file no symkey");
  EXPECT_EQ(DecryptFileFromPath(Path("notes"), key_.get()).error().Text(),
            "file does not include correct header");

  // A write that fails midway (file size limit) removes the file it created.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore = {}, oldAction;
  ignore.sa_handler = SIG_IGN;
  // With SIGXFSZ ignored, going past the file size limit makes write fail with EFBIG instead of
  // ending the process.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &oldAction), 0);
  struct rlimit small = old;
  // The limit is below the 8192 bytes of clear content, so writing the container fails partway.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Result<std::string> tooBig = EncryptFileFromPath(Path("notes"), kSessionId, key_.get());
  // The limit and the signal action are restored before the assertions, so a failing assertion
  // cannot leave them in place.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &oldAction, nullptr), 0);
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(tooBig.error().Text(), "write " + Path("notes.voxil") + ": file too large");
  // Only the clear file remains, because the partly written container was removed.
  EXPECT_THAT(Names(), UnorderedElementsAreArray({"notes"}));
}

}  // namespace
}  // namespace voxil::encrypt_decrypt_file
