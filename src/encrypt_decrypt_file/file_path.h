// Paths and files on disk for the file container: lexical path handling, free-name search,
// whole-file reads and exclusive creation of new files.
#ifndef VOXIL_ENCRYPT_DECRYPT_FILE_FILE_PATH_H_
#define VOXIL_ENCRYPT_DECRYPT_FILE_FILE_PATH_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::encrypt_decrypt_file {

// The shortest lexically equal path: repeated "/" and "." elements removed, ".." resolved
// against the element before it ("/.." is "/"), "" becomes ".".
std::string CleanPath(std::string_view path);

// `path` made absolute against the current working directory, then cleaned.
Result<std::string> AbsPath(std::string_view path);

// All but the last element of `path`, cleaned ("." for a bare name).
std::string DirName(std::string_view path);

// The last element of `path` (trailing "/" ignored); "." for "", "/" for "/".
std::string BaseName(std::string_view path);

// Splits a file name at its last ".": the extension runs from that "." to the end (empty when
// there is none), the stem is the rest.
struct StemExt {
  std::string stem;
  std::string ext;
};
StemExt SplitExt(std::string_view name);

// The first of `stem` + `ext`, `stem` + " (1)" + `ext` ... `stem` + " (99)" + `ext`, joined to
// `dir` and cleaned, for which asking the file system about the path fails: in practice one
// that names nothing (a dangling symbolic link counts as taken). Fails with
// ErrorGetFreeFilenameNoFreeFilename when all 100 exist. The answer can be stale by the time
// the caller uses it; WriteNewFile does not have that race.
Result<std::string> getFreeFilePath(std::string_view dir, std::string_view stem,
                                    std::string_view ext);

// Creates the first free candidate of getFreeFilePath exclusively (O_EXCL, never following a
// symbolic link), so two writers never share or overwrite a file: a name taken meanwhile
// moves on to the next candidate. The file gets permission bits `perm` less the umask and
// holds `content` in full; on any failure the new file is removed again. Returns its path.
Result<std::string> WriteNewFile(std::string_view dir, std::string_view stem, std::string_view ext,
                                 ByteView content, mode_t perm);

// A whole file and its permission bits (taken from the same open file).
struct FileData {
  Bytes content;
  mode_t perm = 0;
};
Result<FileData> ReadWholeFile(const std::string& path);

}  // namespace voxil::encrypt_decrypt_file

#endif  // VOXIL_ENCRYPT_DECRYPT_FILE_FILE_PATH_H_
