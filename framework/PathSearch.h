#pragma once

#include "framework/PathAPI.h"

#include <memory>
#include <string>
#include <vector>

namespace Vorlund {

// The ordered list of folders in which the framework looks for the bus library, the module libraries and their
// configuration files. Filled on the main thread while the module manager initialises, only read afterwards; it
// holds no lock.
class PathSearch {
 public:
  // A null pathApi is replaced by a plain PathAPI.
  explicit PathSearch(std::shared_ptr<PathAPI> pathApi = nullptr);
  virtual ~PathSearch() = default;

  // The folders as they were added, duplicates and unusable entries included.
  virtual std::vector<std::wstring> getPaths();
  virtual void addPaths(const std::vector<std::wstring>& paths);
  virtual void addPath(const std::wstring& path);

  // The first folder, in insertion order, that holds fileName; outDirectory is unchanged when there is none. Only
  // absolute folders are searched: a relative one, or one in which a macro was left unexpanded, is skipped, so
  // that the current folder never decides which library is loaded.
  virtual bool findFilePath(const std::wstring& fileName, std::wstring& outDirectory);
  // Whether path names an existing file (not a folder). The rule of findFilePath holds here too, for the folders
  // that the configuration gives directly: a path that is not absolute, or that holds a macro left unexpanded, is
  // refused without looking.
  virtual bool checkIfExists(const std::wstring& path);

 private:
  std::shared_ptr<PathAPI> pathApi_;
  std::vector<std::wstring> paths_;
};

}  // namespace Vorlund
