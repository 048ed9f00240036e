/*
 * Checks that ErrorText gives glibc's Chinese texts for file errors whatever the process locale,
 * and that they match strerror_l under zh_CN where that locale is installed. It also checks that
 * an error of another category keeps its own message.
 */
#include "platform/error_text.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <string.h>

#include <cerrno>
#include <clocale>
#include <future>
#include <string>

namespace {

using platform::files::ErrorText;

std::error_code Errno(int e) { return {e, std::generic_category()}; }

TEST(ErrorText, FileErrorsAreChineseWhateverTheLocale) {
  // The locale is saved and put back at the end, so switching to "C" shows the texts do not come
  // from the process locale.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  struct Case {
    int error;
    const char* text;
  };
  for (const Case& c : {Case{EROFS, "只读文件系统"}, Case{ENOSPC, "设备上没有空间"},
                        Case{EACCES, "权限不够"}}) {
    EXPECT_EQ(ErrorText(Errno(c.error)), c.text);
    // The same number under system_category gives the same text.
    EXPECT_EQ(ErrorText({c.error, std::system_category()}), c.text);
  }
  std::setlocale(LC_ALL, before.c_str());
}

// The texts are the system's own: where glibc has its Chinese texts (the zh_CN.UTF-8
// locale and its messages), it says the same.
TEST(ErrorText, TheTextsAreTheSystemsChineseTexts) {
  const locale_t chinese = newlocale(LC_ALL_MASK, "zh_CN.UTF-8", static_cast<locale_t>(nullptr));
  const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  ASSERT_NE(plain, static_cast<locale_t>(nullptr));
  // A zh_CN locale whose EROFS text equals the "C" one has no translations installed, so the test
  // skips.
  const bool translated = chinese != static_cast<locale_t>(nullptr) &&
                          std::string(strerror_l(EROFS, chinese)) != strerror_l(EROFS, plain);
  if (!translated) {
    if (chinese != static_cast<locale_t>(nullptr)) freelocale(chinese);
    freelocale(plain);
    GTEST_SKIP() << "glibc's Chinese texts are not installed here (the zh_CN.UTF-8 locale of "
                    "package locales, the messages of libc-l10n)";
  }
  // EXDEV and ENOTEMPTY are not in ErrorText's own table, so they check the path through the zh_CN
  // locale.
  for (int e : {EPERM, ENOENT, EIO, ENOMEM, EACCES, EBUSY, EEXIST, ENOTDIR, EISDIR, ENFILE,
                EMFILE, ETXTBSY, EFBIG, ENOSPC, EROFS, ENAMETOOLONG, ELOOP, EDQUOT, EXDEV,
                ENOTEMPTY}) {
    SCOPED_TRACE(e);
    EXPECT_EQ(ErrorText(Errno(e)), strerror_l(e, chinese));
  }
  freelocale(chinese);
  freelocale(plain);
}

TEST(ErrorText, AnotherCategoryKeepsItsMessage) {
  const std::error_code ec = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(ErrorText(ec), ec.message());
}

}  // namespace
