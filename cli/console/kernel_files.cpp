/*
 * Builds the ordered list of folders a kernel file may be in, makes each absolute, then returns
 * the first folder holding the file, along with every folder it tried, in order.
 */
#include "console/kernel_files.h"

#include "console/console.h"

namespace kaviro::cli {

std::vector<std::filesystem::path> KernelFolders(const std::string& option) {
  std::vector<std::filesystem::path> folders;
  // An empty option or variable adds no folder, and duplicates are not removed, so one folder can
  // appear twice.
  if (!option.empty()) folders.push_back(PathFromUtf8(option));
  const std::string fromEnvironment = Environment("KAVIRO_KERNEL_DIR");
  if (!fromEnvironment.empty()) folders.push_back(PathFromUtf8(fromEnvironment));
  const std::filesystem::path self = SelfExecutable();
  if (!self.empty()) folders.push_back(self.parent_path());
  for (const std::filesystem::path& folder : SharedKernelFolders()) folders.push_back(folder);
  // The worker changes the current directory: anchor relative ones now.
  for (std::filesystem::path& folder : folders) {
    std::error_code ignored;
    folder = std::filesystem::absolute(folder, ignored);
  }
  return folders;
}

KernelSearch FindKernelFile(const std::string& option, const std::string& fileName) {
  KernelSearch search;
  search.tried = KernelFolders(option);
  for (const std::filesystem::path& folder : search.tried) {
    const std::filesystem::path file = folder / PathFromUtf8(fileName);
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) {
      search.file = file;
      // The first match wins and the search stops there. If file_size fails, file stays set and
      // size holds (std::uintmax_t)-1.
      search.size = std::filesystem::file_size(file, error);
      break;
    }
  }
  return search;
}

}  // namespace kaviro::cli
