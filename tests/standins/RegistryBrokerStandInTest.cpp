// The registry broker stand-in, created as the system creates it: CoGetClassObject with CLSCTX_LOCAL_SERVER and the
// vendor's class-factory interface, so that COM starts the server process and every call crosses processes through
// the proxy/stub library.

#include "standins/comsupport/KsClassFactory.h"
#include "standins/registrybroker/KsRegistryBroker.h"
#include "support/zephrane/ComHandles.h"
#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/ComStandIns.h"
#include "tests/harness/RegistryScratchKey.h"
#include "tests/harness/StandInTrace.h"
#include "tests/standins/ComTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using comtest::Bstr;
using comtest::CallSlot;
using test::ComClass;
using test::ScopedComStandIn;

// Longest a test waits for the server process to leave once it may.
constexpr DWORD kServerExitMs = 20000;

// A text as a trace line quotes it: backslashes doubled.
std::wstring escaped(const std::wstring& text) {
  std::wstring result;
  // Each backslash becomes two and every other character is copied as is, so a path with one
  // separator comes out with two; the expected SetValue trace line is built from this.
  for (wchar_t c : text) result += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
  return result;
}

// Fixture whose helpers reach the broker only through CoGetClassObject and raw vtable slots, so
// every call goes through the same marshaling across processes that a real client gets.
class RegistryBrokerStandInTest : public comtest::ComStandInTest {
 protected:
  HRESULT classObject(REFIID iid, Zephrane::UniqueComPtr<IUnknown>& factory) {
    // Only CLSCTX_LOCAL_SERVER is allowed, so success means COM reached a server process. The
    // result is held as IUnknown whatever iid asked for, and it comes back empty on failure, which
    // the fallback test checks.
    return ::CoGetClassObject(CLSID_KsRegistryBroker, CLSCTX_LOCAL_SERVER, nullptr, iid, factory.putVoid());
  }

  Zephrane::UniqueComPtr<IUnknown> broker(IUnknown* factory, HRESULT expected = S_OK) {
    Zephrane::UniqueComPtr<IUnknown> object;
    // Slot 3 of the class object creates the broker for the given interface id. The result is
    // checked against expected, so callers can ask for a forced failure, and the pointer is
    // returned either way, empty when creation failed.
    EXPECT_EQ(CallSlot(factory, 3, &IID_IKsRegistryBroker, object.putVoid()), expected);
    return object;
  }

  // Slot 3 with the argument list the gathering module passes; the root as the HKEY it passes.
  HRESULT setValue(IUnknown* object, HKEY root, const std::wstring& keyPath, const wchar_t* valueName, DWORD type,
                   const void* data, DWORD byteCount, DWORD options = 0) {
    // The key path and value name travel as BSTRs. The default value case passes a null name and
    // then reads it back with a null name through RegGetValueW.
    auto key = Bstr(keyPath.c_str());
    auto name = Bstr(valueName);
    // In this argument order byteCount comes before the data pointer and options is last. The root
    // travels as a raw HKEY value, and an arbitrary handle value is refused with E_INVALIDARG
    // below.
    return CallSlot(object, 3, root, key.get(), name.get(), type, byteCount, static_cast<const BYTE*>(data),
                    options);
  }

  // Waits for the server process that the trace shows started, and gives the reason it left ("" when it did not).
  std::wstring waitForServerExit(const ScopedComStandIn& standIn) {
    // The process id comes only from the trace, so without a ServerStart line there is no process
    // to wait on.
    const auto starts = standIn.Calls(L"ServerStart");
    if (starts.empty()) return L"no server started";
    // The last start wins if several were traced. A missing pid argument parses as 0.
    const DWORD pid = std::wcstoul(test::TraceArguments(starts.back().arguments)[L"pid"].c_str(), nullptr, 10);
    EXPECT_NE(pid, ::GetCurrentProcessId()) << "the server runs in a process of its own";
    // SYNCHRONIZE is the only right the wait needs. If OpenProcess fails, the wait is skipped and
    // the reason is read straight from the trace.
    Zephrane::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    // A timeout returns "", so the caller's comparison with the expected reason fails instead of
    // the test hanging.
    if (process && ::WaitForSingleObject(process.get(), kServerExitMs) != WAIT_OBJECT_0) return L"";
    const auto exits = standIn.Calls(L"ServerExit");
    // The reason argument of the last ServerExit line, such as "LastObjectReleased" or "Idle"; ""
    // if the server left without tracing one.
    return exits.empty() ? L"" : test::TraceArguments(exits.back().arguments)[L"reason"];
  }

  std::vector<BYTE> readValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD& type) {
    DWORD size = 0;
    // RegGetValueW is called twice: first with a null buffer to learn the size, then into a buffer
    // of that size. RRF_NOEXPAND returns stored text unexpanded, and RRF_SUBKEY_WOW6464KEY reads
    // the 64-bit view. A first call that fails, for a missing key or value, yields an empty
    // vector, which the refused-write check relies on.
    if (::RegGetValueW(root, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY, &type, nullptr,
                       &size) != ERROR_SUCCESS) {
      return {};
    }
    std::vector<BYTE> data(size);
    ::RegGetValueW(root, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY, &type, data.data(),
                   &size);
    // Trims to the size the second call reports, so the byte comparison with the written data is
    // exact.
    data.resize(size);
    return data;
  }
};

TEST_F(RegistryBrokerStandInTest, WritesTheRecordInAnotherProcessWhichLeavesAfterTheLastRelease) {
  // The idle timeout of 30000 ms is longer than the 20000 ms exit wait, so the only exit that can
  // arrive in time is the one caused by the last release.
  ScopedComStandIn standIn(ComClass::RegistryBroker, folder_, "IdleTimeoutMs=30000\n");
  test::RegistryScratchKey scratch(HKEY_LOCAL_MACHINE, L"broker");
  const std::wstring record = L"{\"os_type\":\"windows\",\"app_id\":\"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80\"}";
  // The terminating null is counted, as REG_SZ data carries it: (length + 1) * 2 bytes. The trace
  // must report the same count.
  const DWORD byteCount = static_cast<DWORD>((record.size() + 1) * sizeof(wchar_t));
  const std::wstring keyPath = scratch.Path() + L"\\Corvane\\";
  {
    Zephrane::UniqueComPtr<IUnknown> factory;
    ASSERT_EQ(classObject(IID_IKsClassFactory, factory), S_OK);
    auto object = broker(factory.get());
    ASSERT_TRUE(object);
    // The class object goes first, so only the broker object keeps the server; its release at the
    // end of the block is the last one.
    factory.reset();
    EXPECT_EQ(setValue(object.get(), HKEY_LOCAL_MACHINE, keyPath, L"GatheredData", REG_SZ, record.c_str(),
                       byteCount),
              S_OK);
  }
  EXPECT_EQ(waitForServerExit(standIn), L"LastObjectReleased");

  DWORD type = 0;
  // The value is read from this test process, proving the write landed in the shared registry and
  // not only in the server's view.
  const auto data = readValue(HKEY_LOCAL_MACHINE, keyPath, L"GatheredData", type);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  ASSERT_EQ(data.size(), byteCount);
  // The wstring stops at the first null, so the record is compared without its terminator.
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(data.data())), record);

  const auto calls = standIn.Calls(L"SetValue");
  ASSERT_EQ(calls.size(), 1u);
  // The trace quotes text with backslashes and quotes escaped, and it shows the type as a number:
  // REG_SZ is 1.
  EXPECT_EQ(calls[0].arguments, L"root=HKEY_LOCAL_MACHINE keyPath=\"" + escaped(scratch.Path()) +
                                    L"\\\\Corvane\\\\\" valueName=\"GatheredData\" type=1 byteCount=" +
                                    std::to_wstring(byteCount) +
                                    L" data=\"{\\\"os_type\\\":\\\"windows\\\",\\\"app_id\\\":"
                                    L"\\\"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80\\\"}\" options=0");
  EXPECT_EQ(calls[0].result, L"0x00000000");
  EXPECT_EQ(standIn.Calls(L"Release").size(), 1u);
}

// One write attempt. Only when expected is S_OK is the value read back and compared by bytes and
// type; label names the case in failure output.
struct ValueCase {
  const char* label;
  HKEY root;
  const wchar_t* valueName;
  DWORD type;
  std::vector<BYTE> data;
  DWORD options;
  HRESULT expected;
};

TEST_F(RegistryBrokerStandInTest, WritesEveryTypeAndRefusesWhatItCannotWriteAsTold) {
  ScopedComStandIn standIn(ComClass::RegistryBroker, folder_, "IdleTimeoutMs=30000\n");
  test::RegistryScratchKey scratch(HKEY_LOCAL_MACHINE, L"broker");
  const ValueCase cases[] = {
      {"binary", HKEY_LOCAL_MACHINE, L"Binary", REG_BINARY, {1, 2, 0, 0xFF}, 0, S_OK},
      {"dword", HKEY_LOCAL_MACHINE, L"Number", REG_DWORD, {0x2A, 0, 0, 0}, 0, S_OK},
      {"default value", HKEY_LOCAL_MACHINE, nullptr, REG_BINARY, {7}, 0, S_OK},
      {"empty data", HKEY_LOCAL_MACHINE, L"Empty", REG_BINARY, {}, 0, S_OK},
      {"not a predefined key", reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), L"X", REG_BINARY, {1}, 0,
       E_INVALIDARG},
      {"options", HKEY_LOCAL_MACHINE, L"X", REG_BINARY, {1}, 1, E_INVALIDARG},
  };
  Zephrane::UniqueComPtr<IUnknown> factory;
  ASSERT_EQ(classObject(IID_IKsClassFactory, factory), S_OK);
  auto object = broker(factory.get());
  ASSERT_TRUE(object);
  // For the empty data case the pointer of an empty vector goes with byteCount 0 and the write
  // must still succeed. The null pointer with count 1 below must not.
  for (const auto& value : cases) {
    EXPECT_EQ(setValue(object.get(), value.root, scratch.Path(), value.valueName, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()), value.options),
              value.expected)
        << value.label;
    if (value.expected != S_OK) continue;
    DWORD type = 0;
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, scratch.Path(), value.valueName, type), value.data) << value.label;
    EXPECT_EQ(type, value.type) << value.label;
  }
  // Both an empty key path and a null data pointer with a nonzero count are refused before
  // anything is written.
  EXPECT_EQ(setValue(object.get(), HKEY_LOCAL_MACHINE, L"", L"X", REG_BINARY, "x", 1), E_INVALIDARG);
  EXPECT_EQ(setValue(object.get(), HKEY_LOCAL_MACHINE, scratch.Path(), L"X", REG_BINARY, nullptr, 1), E_INVALIDARG);

  // Objects made from now on carry the new settings. The server stays while the first object lives: it leaves
  // when its last object goes, even while a client still holds its class object.
  standIn.SetSettings("IdleTimeoutMs=30000\nFail.SetValue=0x80070005\n");
  // A second object from the same class object picks up the new settings, while the first keeps
  // its own.
  auto refusing = broker(factory.get());
  ASSERT_TRUE(refusing);
  EXPECT_EQ(setValue(refusing.get(), HKEY_LOCAL_MACHINE, scratch.Path(), L"Refused", REG_BINARY, "x", 1),
            E_ACCESSDENIED);
  DWORD type = 0;
  // The refused write must leave no value behind; readValue returns empty for a missing value.
  EXPECT_TRUE(readValue(HKEY_LOCAL_MACHINE, scratch.Path(), L"Refused", type).empty());

  standIn.SetSettings("IdleTimeoutMs=30000\nFail.CreateInstance=0x8007000E\n");
  // 0x8007000E comes back as E_OUTOFMEMORY, and the out pointer must stay empty.
  EXPECT_FALSE(broker(factory.get(), E_OUTOFMEMORY));
  factory.reset();
  refusing.reset();
  // The class object is released first, yet the exit reason must be LastObjectReleased, set by the
  // last broker object going.
  object.reset();
  EXPECT_EQ(waitForServerExit(standIn), L"LastObjectReleased");
  EXPECT_EQ(standIn.Calls(L"ServerStart").size(), 1u);
  // One server process served every object, and two Releases match the two broker objects actually
  // made; the failed creation adds none.
  EXPECT_EQ(standIn.Calls(L"Release").size(), 2u);
}

// With the primary interface switched off, the fallback interface still yields a class object.
// Since no object is ever created, the server's only way out is the 2500 ms idle timeout, well
// inside the exit wait.
TEST_F(RegistryBrokerStandInTest, TheFallbackInterfaceServesWhenThePrimaryIsRefusedAndAnUnusedServerLeaves) {
  // Wine's client looks for a started server once a second: an idle time below that would end the server before
  // any client reached it.
  ScopedComStandIn standIn(ComClass::RegistryBroker, folder_, "IdleTimeoutMs=2500\nPrimaryFactoryInterface=0\n");
  Zephrane::UniqueComPtr<IUnknown> primary;
  // Only failure is checked, not a specific code.
  EXPECT_TRUE(FAILED(classObject(IID_IKsClassFactory, primary)));
  EXPECT_FALSE(primary);
  Zephrane::UniqueComPtr<IUnknown> fallback;
  ASSERT_EQ(classObject(IID_IKsClassFactoryFallback, fallback), S_OK);
  fallback.reset();
  EXPECT_EQ(waitForServerExit(standIn), L"Idle");
  // No CreateInstance in the trace confirms that the exit came from idleness and not from an
  // object's release.
  EXPECT_TRUE(standIn.Calls(L"CreateInstance").empty());
}

}  // namespace
