// The software key device's folder as devices, applications, PINs, files,
// containers and certificates, and its handles.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "fixtures.h"
#include "skfsoft_kit.h"

namespace {

using skt::Bytes;
using skt::Root;
using skt::Session;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(SkfsoftDevices, DeviceFoldersInByteOrder) {
  Root root;
  std::string error;
  for (const char* name : {"b", "Z", "a"})
    ASSERT_TRUE(
        skfsoft::CreateDevice(root.path(), name, "m", "i", "l", "s", &error));
  // Not devices: no description, a name of ours, a symbolic link.
  mkdir((root.path() + "/nodesc").c_str(), 0700);
  mkdir((root.path() + "/.hidden").c_str(), 0700);
  WriteText(root.path() + "/.hidden/device.ini", "Label=x\n");
  ASSERT_EQ(0, symlink("a", (root.path() + "/link").c_str()));
  const auto enumDev = [](LPSTR list, ULONG* size) {
    return SKF_EnumDev(TRUE, list, size);
  };
  EXPECT_EQ(skt::Names(enumDev),
            (std::vector<std::string>{"Z", "a", "b", "key1"}));
  DEVHANDLE dev = nullptr;
  for (const char* name : {"nodesc", ".hidden", "link", "../devices/a", ""})
    EXPECT_NE(SAR_OK, SKF_ConnectDev(const_cast<char*>(name), &dev)) << name;
  // The variable is read at every call.
  unsetenv("SKFSOFT_DIR");
  EXPECT_TRUE(skt::Names(enumDev).empty());
  EXPECT_EQ(SAR_DEVICE_REMOVED, SKF_ConnectDev(const_cast<char*>("a"), &dev));
}

TEST(SkfsoftDevices, ListsFollowTheBufferRule) {
  Root root;
  root.Put("c1", skfsoft::kTypeEmpty, "");
  std::string error;
  ASSERT_TRUE(skfsoft::PutFile(root.path(), skt::kDevice, skt::kApp, "f1", "x",
                               &error));
  Session s;
  struct Row {
    const char* what;
    skt::ListCall call;
    std::string list;
  };
  const Row rows[] = {
      {"devices", [](LPSTR l, ULONG* n) { return SKF_EnumDev(TRUE, l, n); },
       std::string("key1\0\0", 6)},
      {"applications",
       [&](LPSTR l, ULONG* n) { return SKF_EnumApplication(s.dev, l, n); },
       std::string("Default\0\0", 9)},
      {"containers",
       [&](LPSTR l, ULONG* n) { return SKF_EnumContainer(s.app, l, n); },
       std::string("c1\0\0", 4)},
      {"files", [&](LPSTR l, ULONG* n) { return SKF_EnumFiles(s.app, l, n); },
       std::string("f1\0\0", 4)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ULONG size = 0;
    ASSERT_EQ(SAR_OK, row.call(nullptr, &size));
    ASSERT_EQ(size, row.list.size());
    std::string buffer(size, '#');
    size -= 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, row.call(&buffer[0], &size));
    EXPECT_EQ(size, row.list.size());
    EXPECT_EQ(buffer, std::string(row.list.size(), '#'));
    EXPECT_EQ(SAR_OK, row.call(&buffer[0], &size));
    EXPECT_EQ(buffer, row.list);
    EXPECT_EQ(SAR_INVALIDPARAMERR, row.call(&buffer[0], nullptr));
  }
}

TEST(SkfsoftDevices, DeviceInformationFromDeviceIni) {
  struct Row {
    std::string ini;
    std::string manufacturer, issuer, label;
    Bytes serial;  // the whole 32-byte field
  };
  Bytes text(32, 0), binary(32, 0xBB), longSerial(32, 0);
  std::memcpy(text.data(), "SN 42", 5);
  std::memcpy(binary.data(), "\xAB\xAB\xAB\x00", 4);
  std::memset(longSerial.data(), '9', 31);
  const Row rows[] = {
      {"[Device]\n# comment\nManufacturer = Maker Co \nIssuer=Dunmark\r\n"
       "Label=L\nSerialNumber=SN 42\nColour=blue\n",
       "Maker Co", "Dunmark", "L", text},
      // The hex serial wins and may hold any byte; texts keep a final NUL.
      {"SerialNumber=text\nSerialNumberHex=ABABAB00" + std::string(56, 'b') +
           "\nLabel=" + std::string(40, 'x') + "\n",
       "", "", std::string(31, 'x'), binary},
      {"SerialNumber=" + std::string(40, '9') + "\n", "", "", "", longSerial},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ini);
    Root root;
    WriteText(root.path() + "/key1/device.ini", row.ini);
    Session s;
    DEVINFO info;
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(SAR_OK, SKF_GetDevInfo(s.dev, &info));
    EXPECT_EQ(info.Version.major, 1);
    EXPECT_EQ(std::string(info.Manufacturer), row.manufacturer);
    EXPECT_EQ(std::string(info.Issuer), row.issuer);
    EXPECT_EQ(std::string(info.Label), row.label);
    EXPECT_EQ(Bytes(info.SerialNumber, info.SerialNumber + 32), row.serial);
    EXPECT_EQ(info.Manufacturer[63], 0);
    EXPECT_EQ(ULONG{info.AlgAsymCap}, static_cast<ULONG>(SGD_RSA | SGD_SM2_1));
    EXPECT_EQ(ULONG{info.AlgHashCap},
              static_cast<ULONG>(SGD_SM3 | SGD_SHA1 | SGD_SHA256));
  }
}

// Each step in order on one application; max 3 attempts.
TEST(SkfsoftPin, RetryCounterAndLock) {
  Root root(3);
  struct Step {
    ULONG type;
    const char* pin;
    ULONG result;
    ULONG retries;
  };
  const Step steps[] = {
      {USER_TYPE, "wrong", SAR_PIN_INCORRECT, 2},
      {USER_TYPE, skt::kUserPin, SAR_OK, 3},  // success resets the count
      {USER_TYPE, "1234567", SAR_PIN_INCORRECT, 2},
      {USER_TYPE, "123456789", SAR_PIN_INCORRECT, 1},
      {ADMIN_TYPE, skt::kUserPin, SAR_PIN_INCORRECT, 2},  // its own counter
      {USER_TYPE, "wrong", SAR_PIN_LOCKED, 0},
      {USER_TYPE, skt::kUserPin, SAR_PIN_LOCKED, 0},
      {ADMIN_TYPE, skt::kAdminPin, SAR_OK, 3},
  };
  Session s;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.pin) +
                 (step.type == USER_TYPE ? " user" : " admin"));
    ULONG retries = 99;
    EXPECT_EQ(
        step.result,
        SKF_VerifyPIN(s.app, step.type, const_cast<char*>(step.pin), &retries));
    EXPECT_EQ(retries, step.retries);
  }
  // The count is the device's, not the handle's.
  Session other;
  EXPECT_EQ(SAR_PIN_LOCKED, other.Login());
  EXPECT_NE(ofdtest::Slurp(root.App("app.ini")).find("UserRetries=0"),
            std::string::npos);
  ULONG retries = 0;
  EXPECT_EQ(SAR_USER_TYPE_INVALID,
            SKF_VerifyPIN(s.app, 7, const_cast<char*>("x"), &retries));
  EXPECT_EQ(SAR_PIN_LEN_RANGE,
            SKF_VerifyPIN(s.app, USER_TYPE, const_cast<char*>(""), &retries));
}

TEST(SkfsoftFiles, WriteAtOffsetsAndReadBack) {
  Root root;
  Session s;
  char name[] = "seal";
  ASSERT_EQ(SAR_OK, SKF_CreateFile(s.app, name, 10, SECURE_ANYONE_ACCOUNT,
                                   SECURE_USER_ACCOUNT));
  BYTE abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(SAR_OK, SKF_WriteFile(s.app, name, 2, abc, 3));
  BYTE out[16];
  ULONG length = sizeof out;
  ASSERT_EQ(SAR_OK, SKF_ReadFile(s.app, name, 1, 5, out, &length));
  EXPECT_EQ(Bytes(out, out + length), Bytes({0, 'a', 'b', 'c', 0}));
  length = sizeof out;
  ASSERT_EQ(SAR_OK, SKF_ReadFile(s.app, name, 8, 100, out, &length));
  EXPECT_EQ(length, 2u);
  FILEATTRIBUTE info;
  ASSERT_EQ(SAR_OK, SKF_GetFileInfo(s.app, name, &info));
  EXPECT_EQ(std::string(info.FileName), "seal");
  EXPECT_EQ(ULONG{info.FileSize}, 10u);
  ASSERT_EQ(SAR_OK, SKF_DeleteFile(s.app, name));
  EXPECT_EQ(SAR_FILE_NOT_EXIST, SKF_GetFileInfo(s.app, name, &info));
}

TEST(SkfsoftFiles, RefusedCalls) {
  Root root;
  std::string error;
  ASSERT_TRUE(skfsoft::PutFile(root.path(), skt::kDevice, skt::kApp, "f",
                               "0123456789", &error));
  // A symbolic link among the files leads nowhere.
  const std::string outside = root.path() + "/outside";
  WriteText(outside, "secret");
  ASSERT_EQ(0, symlink(outside.c_str(), root.App("files/link").c_str()));
  Session s;
  BYTE data[20] = {0};
  BYTE out[20];
  ULONG length = 4;
  const auto name = [](const std::string& n) {
    return const_cast<char*>(n.c_str());
  };
  const std::string tooLong(33, 'n');
  struct Row {
    const char* what;
    std::function<ULONG()> call;
    ULONG result;
  };
  const Row rows[] = {
      {"exists", [&] { return SKF_CreateFile(s.app, name("f"), 1, 0, 0); },
       SAR_FILE_ALREADY_EXIST},
      {"too large",
       [&] { return SKF_CreateFile(s.app, name("g"), 1u << 30, 0, 0); },
       SAR_NO_ROOM},
      {"path", [&] { return SKF_CreateFile(s.app, name("../g"), 1, 0, 0); },
       SAR_INVALIDPARAMERR},
      {"dot name", [&] { return SKF_CreateFile(s.app, name(".g"), 1, 0, 0); },
       SAR_INVALIDPARAMERR},
      {"long name",
       [&] { return SKF_CreateFile(s.app, name(tooLong), 1, 0, 0); },
       SAR_NAMELENERR},
      {"null name", [&] { return SKF_DeleteFile(s.app, nullptr); },
       SAR_INVALIDPARAMERR},
      {"write past the size",
       [&] { return SKF_WriteFile(s.app, name("f"), 8, data, 3); },
       SAR_INDATALENERR},
      {"read past the end",
       [&] { return SKF_ReadFile(s.app, name("f"), 11, 1, out, &length); },
       SAR_INDATALENERR},
      {"missing", [&] { return SKF_DeleteFile(s.app, name("nope")); },
       SAR_FILE_NOT_EXIST},
      {"link read",
       [&] { return SKF_ReadFile(s.app, name("link"), 0, 6, out, &length); },
       SAR_READFILEERR},
      {"link write",
       [&] { return SKF_WriteFile(s.app, name("link"), 0, data, 6); },
       SAR_READFILEERR},
  };
  for (const Row& row : rows) {
    length = 4;
    EXPECT_EQ(row.result, row.call()) << row.what;
  }
  length = 4;
  EXPECT_EQ(SAR_BUFFER_TOO_SMALL,
            SKF_ReadFile(s.app, name("f"), 0, 10, out, &length));
  EXPECT_EQ(length, 10u);  // the needed length, the buffer untouched
  EXPECT_EQ(ofdtest::Slurp(outside), "secret");
  const auto enumFiles = [&](LPSTR l, ULONG* n) {
    return SKF_EnumFiles(s.app, l, n);
  };
  EXPECT_EQ(skt::Names(enumFiles), std::vector<std::string>{"f"});
}

TEST(SkfsoftContainers, CreateImportExportDelete) {
  Root root;
  Session s;
  HCONTAINER c = nullptr;
  char name[] = "c1";
  EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF_CreateContainer(s.app, name, &c));
  ASSERT_EQ(SAR_OK, s.Login());
  ASSERT_EQ(SAR_OK, SKF_CreateContainer(s.app, name, &c));
  EXPECT_EQ(SAR_FILE_ALREADY_EXIST, SKF_CreateContainer(s.app, name, &c));
  ULONG type = 9;
  ASSERT_EQ(SAR_OK, SKF_GetContainerType(c, &type));
  EXPECT_EQ(type, static_cast<ULONG>(SKF_CONTAINER_EMPTY));
  Bytes cert = fx::DefaultSigner().certDer;
  ASSERT_EQ(SAR_OK, SKF_ImportCertificate(c, TRUE, cert.data(),
                                          static_cast<ULONG>(cert.size())));
  Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(SAR_INDATAERR, SKF_ImportCertificate(c, FALSE, junk.data(), 5));
  ULONG length = 0;
  ASSERT_EQ(SAR_OK, SKF_ExportCertificate(c, TRUE, nullptr, &length));
  Bytes out(length);
  ASSERT_EQ(SAR_OK, SKF_ExportCertificate(c, TRUE, out.data(), &length));
  EXPECT_EQ(out, cert);
  // No encryption certificate: already the length query says so.
  EXPECT_EQ(SAR_CERTNOTFOUNTERR,
            SKF_ExportCertificate(c, FALSE, nullptr, &length));
  ASSERT_EQ(SAR_OK, SKF_DeleteContainer(s.app, name));
  EXPECT_EQ(SAR_FILE_NOT_EXIST, SKF_GetContainerType(c, &type));
  EXPECT_EQ(SAR_FILE_NOT_EXIST, SKF_OpenContainer(s.app, name, &c));
  EXPECT_EQ(SAR_FILE_NOT_EXIST, SKF_DeleteContainer(s.app, name));
}

TEST(SkfsoftContainers, TypeStatedOrFromTheSigningKey) {
  Root root;
  const std::string sm2 = skt::Pem(fx::DefaultSigner().key.get());
  const std::string rsa =
      skt::Pem(fx::DefaultSigner(fx::KeyType::kRsa).key.get());
  struct Row {
    const char* container;
    int stated;
    std::string key;
    ULONG type;
  };
  const Row rows[] = {
      {"stated", skfsoft::kTypeRsa, sm2, SKF_CONTAINER_RSA},
      {"sm2", skfsoft::kTypeFromKey, sm2, SKF_CONTAINER_ECC},
      {"rsa", skfsoft::kTypeFromKey, rsa, SKF_CONTAINER_RSA},
      {"none", skfsoft::kTypeFromKey, "", SKF_CONTAINER_EMPTY},
      {"junk", skfsoft::kTypeFromKey, "-----BEGIN PRIVATE KEY-----\n",
       SKF_CONTAINER_EMPTY},
  };
  for (const Row& row : rows) root.Put(row.container, row.stated, row.key);
  Session s;
  for (const Row& row : rows) {
    ULONG type = 9;
    EXPECT_EQ(SAR_OK, SKF_GetContainerType(s.Open(row.container), &type));
    EXPECT_EQ(type, row.type) << row.container;
  }
}

TEST(SkfsoftHandles, StaleAndForeignHandlesAreRefused) {
  Root root;
  root.Put("c1", skfsoft::kTypeEmpty, "");
  Session s;
  HCONTAINER closed = s.Open("c1");
  ASSERT_EQ(SAR_OK, SKF_CloseContainer(closed));
  HANDLE hash = nullptr;
  ASSERT_EQ(SAR_OK, SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash));
  BYTE digest[32];
  ULONG length = sizeof digest;
  ASSERT_EQ(SAR_OK, SKF_DigestFinal(hash, digest, &length));
  int local = 0;
  HANDLE foreign = &local;
  ULONG type = 0;
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_GetContainerType(closed, &type));
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseContainer(closed));
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DigestFinal(hash, digest, &length));
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_GetContainerType(foreign, &type));
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_GetContainerType(nullptr, &type));
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_GetContainerType(s.app, &type));
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseApplication(s.dev));
  // Disconnecting closes what was opened on the device.
  HCONTAINER open = s.Open("c1");
  ASSERT_EQ(SAR_OK, SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash));
  ASSERT_EQ(SAR_OK, SKF_DisConnectDev(s.dev));
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_GetContainerType(open, &type));
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseApplication(s.app));
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DigestUpdate(hash, digest, 1));
  EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DisConnectDev(s.dev));
  s.dev = nullptr;
}

}  // namespace
