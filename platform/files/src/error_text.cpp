#include "platform/error_text.h"

#include <locale.h>
#include <string.h>

#include <cerrno>

namespace platform::files {
namespace {

struct Text {
  int error;
  const char* text;
};

// glibc's zh_CN texts of the errors that creating and writing files meet.
constexpr Text kTexts[] = {
    {EPERM, "不允许的操作"},
    {ENOENT, "没有那个文件或目录"},
    {EIO, "输入/输出错误"},
    {ENOMEM, "无法分配内存"},
    {EACCES, "权限不够"},
    {EBUSY, "设备或资源忙"},
    {EEXIST, "文件已存在"},
    {ENOTDIR, "不是目录"},
    {EISDIR, "是一个目录"},
    {ENFILE, "系统中打开的文件过多"},
    {EMFILE, "打开的文件过多"},
    {ETXTBSY, "文本文件忙"},
    {EFBIG, "文件过大"},
    {ENOSPC, "设备上没有空间"},
    {EROFS, "只读文件系统"},
    {ENAMETOOLONG, "文件名过长"},
    {ELOOP, "符号连接的层数过多"},
    {EDQUOT, "超出磁盘限额"},
};

// The zh_CN locale, when the system has it; made once and kept. Whole, not its messages
// alone: their text comes in the character set of the locale.
locale_t ChineseLocale() {
  static const locale_t locale = [] {
    for (const char* name : {"zh_CN.UTF-8", "zh_CN.utf8"}) {
      if (locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr))) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

}  // namespace

std::string ErrorText(std::error_code ec) {
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) {
    return ec.message();
  }
  for (const Text& t : kTexts) {
    if (t.error == ec.value()) return t.text;
  }
  if (const locale_t chinese = ChineseLocale()) return strerror_l(ec.value(), chinese);
  return ec.message();
}

}  // namespace platform::files
