#pragma once

#include "common/ModuleStatus.h"
#include "common/QuorlinkApi.h"
#include "framework/DllLoader.h"
#include "framework/MessageManagerShim.h"
#include "framework/PathSearch.h"
#include "framework/QuorlinkConfig.h"
#include "support/zephrane/WindowsHeaders.h"

#include <memory>
#include <string>

namespace Vorlund {

// The loaded message-bus library and its one bus instance. The file stays loaded and the instance alive until the
// object goes, which ends the instance and frees the file. No lock: the module manager calls it from its main
// thread only, and the API table is written once by import before anybody reads it.
class QuorlinkLib {
 public:
  // directory is the folder that holds config.binary_file. Nothing is loaded yet.
  QuorlinkLib(std::shared_ptr<DllLoader> loader, const QuorlinkConfig& config, const std::wstring& directory);
  virtual ~QuorlinkLib();
  QuorlinkLib(const QuorlinkLib&) = delete;
  QuorlinkLib& operator=(const QuorlinkLib&) = delete;

  // Loads the file, resolves the eleven exports and makes the bus instance. A library that is already imported
  // stays as it is (MODULE_STATUS_SUCCESS); one whose earlier import failed keeps its load and resolves again.
  virtual ModuleStatus import();
  // InitializeMessageManager with the full path of the bus configuration file ("" when there is none); the bus
  // library's status unchanged. A configured file that is not there gives MODULE_STATUS_NOT_FOUND without the call.
  // The calls below need a successful import: before it they give MODULE_STATUS_INVALID_STATE without calling
  // anything.
  virtual ModuleStatus initialize(std::shared_ptr<PathSearch> paths);
  virtual ModuleStatus start();
  virtual ModuleStatus stop();
  // Valid as long as this object lives; every entry is null until import succeeds.
  virtual const QuorlinkApiTable* getApiTable();

 private:
  ModuleStatus importFunctions();
  ModuleStatus instantiate();
  ModuleStatus destroy();
  ModuleStatus getConfigFilePath(std::shared_ptr<PathSearch> paths, std::wstring& out);
  void forgetFunctions();

  std::shared_ptr<DllLoader> loader_;
  const QuorlinkConfig config_;
  const std::wstring directory_;
  HMODULE module_ = nullptr;
  MessageManagerShim functions_;
  QuorlinkApiTable apiTable_ = {};
  std::shared_ptr<MessageManagerShim> shim_;  // set once the bus instance exists
};

}  // namespace Vorlund
