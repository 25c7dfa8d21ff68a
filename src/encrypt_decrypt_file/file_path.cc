/*
 * Handles paths and files for the container with lexical string work plus a few POSIX calls.
 * CleanPath is the shared normaliser: AbsPath, DirName and Candidate all end in it, so every path
 * they hand back is in cleaned form. Candidate builds the numbered names "stem (n)ext" for n from
 * 0 to kMaxSuffix. getFreeFilePath only probes those names with lstat, while WriteNewFile claims
 * one with an exclusive open and fills and closes it through WriteAll and CloseFd. ReadWholeFile
 * takes both the content and the permission bits from one open descriptor.
 */
#include "encrypt_decrypt_file/file_path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "encrypt_decrypt_file/errors.h"
#include "encrypt_decrypt_file/sys_error.h"

namespace voxil::encrypt_decrypt_file {
namespace {

// The highest suffix tried, which gives 100 candidates in all (n from 0 to 99).
constexpr int kMaxSuffix = 99;

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of getFreeFilePath
std::string Candidate(std::string_view dir, std::string_view stem, std::string_view ext, int n) {
  std::string name(stem);
  // An n of 0 yields the bare name; stem "report", ext ".pdf" and n 2 give "report (2).pdf".
  if (n > 0) name += " (" + std::to_string(n) + ")";
  name += ext;
  std::string joined(dir);
  joined += '/';
  joined += name;
  // Cleaning lets `dir` end in "/" or "/./" without doubling separators: "/tmp/d/./" joined with
  // "report.txt" becomes "/tmp/d/report.txt".
  return CleanPath(joined);
}

// Closes `fd`, reporting a failure of the close itself (a delayed write error).
Result<void> CloseFd(int fd, const std::string& path) {
  // EINTR from close is not reported as a failure, and the descriptor is not closed a second time.
  if (::close(fd) != 0 && errno != EINTR) return SysError("close", path, errno).Wrap();
  return Ok();
}

Result<void> WriteAll(int fd, const std::string& path, ByteView content) {
  size_t done = 0;
  while (done < content.size()) {
    // write may take fewer bytes than asked, so the loop resumes at offset `done` until every byte
    // is out; empty content writes nothing.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno).Wrap();
    }
    done += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    // A ".." removes the real element before it. At the start of a relative path, or after other
    // "..", it is kept; at the root it is dropped. So "../../x" stays as it is and "/../x" becomes
    // "/x".
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A relative path whose elements all cancel, such as "a/..", yields ".".
  return out.empty() ? "." : out;
}

Result<std::string> AbsPath(std::string_view path) {
  // An absolute path is only cleaned, with no getcwd call.
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE when the buffer is too small, so the buffer doubles from 4096 until
  // the directory fits; any other errno is returned.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return SysError("getcwd", "", errno).Wrap();
    buf.resize(buf.size() * 2);
  }
  std::string joined(buf.data());
  joined += '/';
  joined += path;
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the final "/" makes "/report.pdf" give "/" instead of an empty string, and cleaning
  // then drops it elsewhere: "/a//b/report.pdf" gives "/a/b".
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

StemExt SplitExt(std::string_view name) {
  // Only the last dot counts: "a.tar.gz" gives "a.tar" and ".gz". A leading dot, as in ".bashrc",
  // leaves an empty stem.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

Result<std::string> getFreeFilePath(std::string_view dir, std::string_view stem,
                                    std::string_view ext) {
  for (int n = 0; n <= kMaxSuffix; ++n) {
    std::string path = Candidate(dir, stem, ext, n);
    struct stat st;
    // Any failure of the query (no such file in practice) counts as free; whether it truly
    // is shows when the caller creates the file.
    if (::lstat(path.c_str(), &st) != 0) return path;
  }
  return ErrorGetFreeFilenameNoFreeFilename.Wrap();
}

Result<std::string> WriteNewFile(std::string_view dir, std::string_view stem, std::string_view ext,
                                 ByteView content, mode_t perm) {
  for (int n = 0; n <= kMaxSuffix; ++n) {
    std::string path = Candidate(dir, stem, ext, n);
    // With O_EXCL the open fails with EEXIST when the name already exists, which moves on to the
    // next n.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, perm);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      if (errno == EINTR) {
        --n;  // try the same name again
        continue;
      }
      return SysError("open", path, errno).Wrap();
    }
    // The close runs even after a failed write, so the descriptor is not left open. When both
    // fail, the write's error is the one returned.
    Result<void> written = WriteAll(fd, path, content);
    Result<void> closed = CloseFd(fd, path);
    if (written.ok() && closed.ok()) return path;
    // The file is ours (created exclusively above), so removing it cannot hit another's.
    ::unlink(path.c_str());
    return written.ok() ? std::move(closed).error() : std::move(written).error();
  }
  return ErrorGetFreeFilenameNoFreeFilename.Wrap();
}

Result<FileData> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno).Wrap();
  FileData out;
  // `failure` collects the error so that the one close below runs on every way out of the try
  // block.
  Error failure;
  try {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      failure = SysError("stat", path, errno);
    } else {
      // Keeps the rwx bits only and drops the file type and the setuid, setgid and sticky bits.
      out.perm = st.st_mode & 0777;
      // The size is a hint: a file that grows or shrinks meanwhile is read to its actual end.
      size_t want = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
      // One byte beyond the expected size lets the final read, the one that returns 0, run without
      // growing the buffer first; an empty or non-regular file starts with 1 byte.
      out.content.resize(want + 1);
      size_t got = 0;
      for (;;) {
        // A full buffer grows to twice its size plus 4096: from 1 byte to 4098, then to 12292.
        if (got == out.content.size()) out.content.resize(out.content.size() * 2 + 4096);
        ssize_t n = ::read(fd, out.content.data() + got, out.content.size() - got);
        if (n < 0) {
          if (errno == EINTR) continue;
          failure = SysError("read", path, errno);
          break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      // Trims the buffer to the bytes actually read.
      out.content.resize(got);
    }
  } catch (const std::bad_alloc&) {
    // An allocation failure in resize ends up here; the descriptor is still closed below.
    failure = Error::Plain("read " + path + ": out of memory");
  } catch (const std::length_error&) {
    failure = Error::Plain("read " + path + ": out of memory");
  }
  ::close(fd);
  if (failure) return failure.Wrap();
  return out;
}

}  // namespace voxil::encrypt_decrypt_file
