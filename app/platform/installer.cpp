/*
 * Checks a downloaded installer's Authenticode signature and starts it on Windows. On other
 * systems both calls return only a refusal text. verify_code_signature makes two WinVerifyTrust
 * calls: a verify that leaves provider state in the WINTRUST_DATA, then a close that frees it.
 * Only ERROR_SUCCESS from the verify call counts as verified. start_installer hands the path to
 * ShellExecuteExW with the open verb and returns the empty text when the shell accepts it.
 */
#include "app/platform/installer.h"

#include <QDir>

#ifdef _WIN32
#include <windows.h>
// windows.h first.
#include <shellapi.h>
#include <softpub.h>
#include <wintrust.h>
#endif

namespace tessaly::platform {

#ifdef _WIN32

namespace {

// Prints the status as eight lowercase hex digits. A negative value is first reinterpreted as
// unsigned long, so -1 prints as 0xffffffff rather than with a minus sign.
QString hresult_text(long code) {
  return QStringLiteral("0x%1").arg(static_cast<qulonglong>(static_cast<unsigned long>(code)), 8, 16, QLatin1Char('0'));
}

}  // namespace

SignatureCheck verify_code_signature(const QString& path) {
  // file_info only points into this local wstring, so it must outlive both WinVerifyTrust calls.
  const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof(file_info);
  file_info.pcwszFilePath = native.c_str();

  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_SAFER_FLAG;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The close call frees the state the verify call left in data. Its own result is ignored, so
  // status keeps the verify outcome.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  if (status == ERROR_SUCCESS) return {true, QString()};
  return {false, QStringLiteral("installer signature not valid (WinVerifyTrust %1)").arg(hresult_text(status))};
}

QString start_installer(const QString& path) {
  const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // SEE_MASK_NOASYNC makes the call finish its work before returning. SEE_MASK_FLAG_NO_UI keeps
  // the shell from showing its own error box, so a failure comes back only through GetLastError.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = native.c_str();
  info.lpParameters = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return QString();
  return QStringLiteral("Windows error %1").arg(static_cast<qulonglong>(GetLastError()));
}

#else

SignatureCheck verify_code_signature(const QString&) {
  return {false, QStringLiteral("installer signature not verified: no code-signing verification on this system")};
}

QString start_installer(const QString&) {
  return QStringLiteral("安装程序只能在 Windows 上运行");
}

#endif

}  // namespace tessaly::platform
