// Where the kernel files (the writing programs that come with the robot)
// are looked for, in order: --kernel-dir, $KAVIRO_KERNEL_DIR, beside the
// program, the user's data folder, then the system's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kaviro::cli {

struct KernelSearch {
  std::vector<std::filesystem::path> tried;  // the folders, in order
  std::filesystem::path file;                // the file found; empty when none
  std::uintmax_t size = 0;
};

// The folders to look in. option is --kernel-dir (empty: not given).
std::vector<std::filesystem::path> KernelFolders(const std::string& option);

// The first of those folders that holds fileName.
KernelSearch FindKernelFile(const std::string& option, const std::string& fileName);

// The user's and the system's folders, after the one beside the program:
// POSIX $XDG_DATA_HOME/kaviro (~/.local/share/kaviro), /usr/local/share/kaviro,
// /usr/share/kaviro; Windows %LOCALAPPDATA%\Kaviro. One file per platform.
std::vector<std::filesystem::path> SharedKernelFolders();

// A command that puts the file name (in the current folder) into folder,
// making the folder if need be, in the platform's usual shells: POSIX
// mkdir -p and cp; Windows robocopy, which cmd and PowerShell alike run.
std::string CopyIntoFolderCommand(const std::string& folder, const std::string& name);

}  // namespace kaviro::cli
