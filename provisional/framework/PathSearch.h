#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Vorlund {

class PathAPI;

// The ordered list of folders in which the framework looks for libraries and their configuration files. This
// interim form searches nothing; tests derive from it.
class PathSearch {
 public:
  explicit PathSearch(std::shared_ptr<PathAPI> = nullptr) {}
  virtual ~PathSearch() = default;

  virtual std::vector<std::wstring> getPaths() { return paths_; }
  virtual void addPaths(const std::vector<std::wstring>& paths) { paths_.insert(paths_.end(), paths.begin(), paths.end()); }
  virtual void addPath(const std::wstring& path) { paths_.push_back(path); }
  // The first folder that holds fileName; outDirectory is unchanged when there is none.
  virtual bool findFilePath(const std::wstring&, std::wstring&) { return false; }
  virtual bool checkIfExists(const std::wstring&) { return false; }

 private:
  std::vector<std::wstring> paths_;
};

}  // namespace Vorlund
