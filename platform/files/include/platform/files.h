// Whole files written so that nothing goes through a name that was there before: a
// hard link, a symbolic link or a read-only file of that name is replaced, never
// opened, so a file elsewhere that it leads to stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::files {

// Writes data as a new file named path, always created exclusively. An old entry of
// that name is removed and the create tried again (a folder is not, and then the write
// fails): a name that reappears in between fails the write instead of being opened. A
// write that fails removes what it wrote. Gives the error, or none.
std::error_code WriteNewFile(const std::filesystem::path& path, std::string_view data);

// What a replaced file has to survive.
enum class Durability {
  // A working file, made again at every use: a power cut may lose it.
  Working,
  // A file that users or peers rely on (a saved template, the connection settings, the
  // copy of a failed batch): the new bytes reach the disk before they are renamed over
  // the old file, and the rename before the write returns, so that after a power cut
  // the name holds the old file or the new one, whole.
  Durable,
};

// Writes data under path whole or not at all: written to a temporary of its own beside
// path (created exclusively under a name no other write uses), flushed when durable,
// then renamed over path and, when durable, the folder flushed. A failure before the
// rename removes the temporary and leaves path as it was; a failure to flush the folder
// after it is reported with the new file in place.
std::error_code ReplaceFile(const std::filesystem::path& path, std::string_view data,
                            Durability durability);

// Appends data to the file at path, made when missing; a file of more than emptyAbove
// bytes is emptied first. Gives the error, or none.
std::error_code AppendFile(const std::filesystem::path& path, std::string_view data,
                           std::uintmax_t emptyAbove);

// The error of RegularFile::Open for a name that holds something other than a regular
// file (a folder, a pipe, a device, a socket): "not a regular file".
const std::error_category& NotRegularCategory();
std::error_code NotRegularFile();

// A regular file open for reading at any offset. Only a regular file is opened:
// opening a pipe or a device could wait for ever, and reading one might never end.
class RegularFile {
 public:
  // The file, or none when path names no regular file or it cannot be opened.
  static std::optional<RegularFile> Open(const std::filesystem::path& path);
  // The same; for none, `error` tells why: no_such_file_or_directory when nothing is
  // at the name, NotRegularFile() for something else than a regular file, or the
  // system's error.
  static std::optional<RegularFile> Open(const std::filesystem::path& path, std::error_code& error);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The size it had when opened.
  std::uintmax_t Size() const { return size_; }
  // n bytes from offset at; false when the file ends before them or cannot be read.
  bool ReadAt(char* buf, std::size_t n, std::uintmax_t at) const;

 private:
  RegularFile(int fd, std::uintmax_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uintmax_t size_;
};

// For tests: the steps of WriteNewFile and ReplaceFile as they reach the system.
enum class Step { Create, Write, FlushFile, Close, Rename, FlushFolder, Remove };
// Called before each step with the file it concerns (for Rename the new name's
// temporary, for FlushFolder the folder). An error it returns is the step's result in
// place of the system call, which is not made, except that a file is closed all the
// same. Set while no other thread writes; an empty hook (the default) watches nothing.
using StepHook = std::function<std::error_code(Step step, const std::filesystem::path& path)>;
void SetStepHookForTesting(StepHook hook);

}  // namespace platform::files
