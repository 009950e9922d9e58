// The downloaded installer: checking its code signature and starting it.
#pragma once

#include <QString>

namespace tessaly::platform {

// The outcome of the signature check: `verified` only when the system's
// trust verification accepts the file; `reason` says why not.
struct SignatureCheck {
  bool verified = false;
  QString reason;
};

// Windows: Authenticode verification (WinVerifyTrust): a signature that is
// present, intact and chains to a trusted root. Other systems have no such
// verification for installers, so every file fails ("not verified").
SignatureCheck verify_code_signature(const QString& path);

// Starts the file at `path` as a new, independent process with no arguments,
// not through a command shell, without waiting for it. Returns the empty text
// once it has started, else the reason. Installers run only on Windows.
QString start_installer(const QString& path);

}  // namespace tessaly::platform
