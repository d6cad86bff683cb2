/*
 * Forwards every CRegKey operation to the implementation in impl_; when impl_ is empty it returns
 * 14 (ERROR_OUTOFMEMORY), returns a null handle, or, for Attach, closes the key handed in. impl_
 * is set only in the constructors and never replaced, because the facade cannot be copied or
 * assigned, so each method only checks it for null. The destructor closes the implementation's key
 * even though other owners may still share that implementation.
 */
#include "support/zephrane/CRegKey.h"

#include "support/zephrane/UniqueHandles.h"

#include <new>
#include <utility>

namespace Zephrane {

namespace {

// Allocation failure becomes an empty pointer instead of an exception, because the constructors
// are noexcept and a throw there would terminate the program.
std::shared_ptr<internal::CRegKeyImpl> MakePlainImpl() noexcept {
  try {
    return std::make_shared<internal::CRegKeyImpl>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

CRegKey::CRegKey() noexcept : impl_(MakePlainImpl()) {}

// An empty impl, such as a derived class's factory returns when allocation fails, is replaced by a
// plain implementation; impl_ stays empty only if that allocation fails too.
CRegKey::CRegKey(std::shared_ptr<internal::CRegKeyImpl> impl) noexcept
    : impl_(impl ? std::move(impl) : MakePlainImpl()) {}

// Close rather than reset: the shared implementation lives on while other owners hold it, but its
// key, with any delete-on-close, is closed now.
CRegKey::~CRegKey() {
  if (impl_) impl_->Close();
}

std::uint32_t CRegKey::QueryValue(const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size) {
  return impl_ ? impl_->QueryValue(valueName, type, data, size) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::SetValue(const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size) {
  return impl_ ? impl_->SetValue(valueName, type, data, size) : ERROR_OUTOFMEMORY;
}

// The typed methods are forwarded rather than built here on SetValue and QueryValue; the
// implementation's typed methods call its own virtual QueryValue and SetValue, so a derived
// implementation decides their storage.
std::uint32_t CRegKey::SetGUIDValue(const wchar_t* valueName, const GUID& value) {
  return impl_ ? impl_->SetGUIDValue(valueName, value) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::SetBinaryValue(const wchar_t* valueName, const void* data, DWORD size) {
  return impl_ ? impl_->SetBinaryValue(valueName, data, size) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::SetDWORDValue(const wchar_t* valueName, std::uint32_t value) {
  return impl_ ? impl_->SetDWORDValue(valueName, value) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::SetQWORDValue(const wchar_t* valueName, std::uint64_t value) {
  return impl_ ? impl_->SetQWORDValue(valueName, value) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::SetStringValue(const wchar_t* valueName, const wchar_t* text, DWORD type) {
  return impl_ ? impl_->SetStringValue(valueName, text, type) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::SetMultiStringValue(const wchar_t* valueName, const wchar_t* list) {
  return impl_ ? impl_->SetMultiStringValue(valueName, list) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::QueryGUIDValue(const wchar_t* valueName, GUID& out) {
  return impl_ ? impl_->QueryGUIDValue(valueName, out) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::QueryBinaryValue(const wchar_t* valueName, void* data, DWORD* size) {
  return impl_ ? impl_->QueryBinaryValue(valueName, data, size) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::QueryDWORDValue(const wchar_t* valueName, std::uint32_t& out) {
  return impl_ ? impl_->QueryDWORDValue(valueName, out) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::QueryQWORDValue(const wchar_t* valueName, std::uint64_t& out) {
  return impl_ ? impl_->QueryQWORDValue(valueName, out) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::QueryStringValue(const wchar_t* valueName, std::wstring& out) {
  return impl_ ? impl_->QueryStringValue(valueName, out) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::QueryStringValue(const wchar_t* valueName, wchar_t* buffer, DWORD* chars) {
  return impl_ ? impl_->QueryStringValue(valueName, buffer, chars) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::QueryMultiStringValue(const wchar_t* valueName, wchar_t* buffer, DWORD* chars) {
  return impl_ ? impl_->QueryMultiStringValue(valueName, buffer, chars) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::GetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                                      DWORD* size) {
  return impl_ ? impl_->GetKeySecurity(information, descriptor, size) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::SetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  return impl_ ? impl_->SetKeySecurity(information, descriptor) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::Create(HKEY parent, const wchar_t* subKey, wchar_t* keyClass, DWORD options, REGSAM sam,
                              SECURITY_ATTRIBUTES* attributes, DWORD* disposition) {
  // disposition gets 0 here too, as the implementation writes 0 to it whenever creation fails, so
  // callers see the same value on every failure.
  if (!impl_) {
    if (disposition != nullptr) *disposition = 0;
    return ERROR_OUTOFMEMORY;
  }
  return impl_->Create(parent, subKey, keyClass, options, sam, attributes, disposition);
}

std::uint32_t CRegKey::Open(HKEY parent, const wchar_t* subKey, REGSAM sam) {
  return impl_ ? impl_->Open(parent, subKey, sam) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::Flush() { return impl_ ? impl_->Flush() : ERROR_OUTOFMEMORY; }

std::uint32_t CRegKey::EnumKey(std::uint32_t index, wchar_t* name, DWORD* chars, FILETIME* lastWriteTime) {
  return impl_ ? impl_->EnumKey(index, name, chars, lastWriteTime) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::NotifyChangeKeyValue(BOOL watchSubtree, std::uint32_t filter, HANDLE event,
                                            BOOL asynchronous) {
  return impl_ ? impl_->NotifyChangeKeyValue(watchSubtree, filter, event, asynchronous) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::DeleteSubKey(const wchar_t* subKey) {
  return impl_ ? impl_->DeleteSubKey(subKey) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::RecurseDeleteKey(const wchar_t* subKey) {
  return impl_ ? impl_->RecurseDeleteKey(subKey) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::DeleteValue(const wchar_t* valueName) {
  return impl_ ? impl_->DeleteValue(valueName) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::GrantEveryoneFullAccess(bool recursive) {
  return impl_ ? impl_->GrantEveryoneFullAccess(recursive) : ERROR_OUTOFMEMORY;
}

std::uint32_t CRegKey::Close() { return impl_ ? impl_->Close() : ERROR_OUTOFMEMORY; }

// With no implementation there is no key to hand over, so the caller gets null and owns nothing.
HKEY CRegKey::Detach() { return impl_ ? impl_->Detach() : nullptr; }

void CRegKey::Attach(HKEY key) {
  if (impl_) {
    impl_->Attach(key);
  } else {
    // Ownership was handed over and cannot be kept.
    UniqueHkey dropped(key);
  }
}

// The handle stays owned by the implementation, so the caller must not close it.
HKEY CRegKey::GetHandle() const { return impl_ ? impl_->GetHandle() : nullptr; }

}  // namespace Zephrane
