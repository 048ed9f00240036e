// The system's text of an error, as a Chinese Windows shows it to the user: Chinese
// whatever the locale of the process.
#pragma once

#include <string>
#include <system_error>

namespace platform::files {

// The text of an error of the system (errno values, std::generic_category or
// std::system_category): glibc's Chinese text ("只读文件系统", "设备上没有空间",
// "权限不够", ...). The errors that writing files meets are held here, so they read the
// same without the Chinese locale installed; any other comes from the zh_CN locale when
// the system has it, else in the process's own. An error of another category gives
// its own message.
std::string ErrorText(std::error_code ec);

}  // namespace platform::files
