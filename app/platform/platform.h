// The thin layer over the services that differ between Windows and the other
// systems: where the program file lies, the settings supplied to the program,
// and the well-known folders. Every function here may be called from any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace tessaly::platform {

// ---- The running program.

// Whether the build (or the environment variable TESSALY_PACKAGED=1) marks
// this program as the packaged program.
bool packaged_mark();

// The full path of the running program file as the operating system reports
// it, or the empty text when unknown. Works before the application object exists.
QString running_executable_path();

// The folder the packaged build records as its own, or the empty text.
// (Only a packaged Windows build records one.)
QString recorded_program_folder();

// ---- Settings supplied to the program: the build-time value, overridden by
// the process environment variable named in brackets.

QString company();           // [TESSALY_COMPANY]
QString website();           // [TESSALY_WEBSITE]
QString update_host();       // [TESSALY_UPDATE_HOST], empty by default
QString photo_specs_json();  // [TESSALY_PHOTO_SPECS]

// ---- Folders.

QString temp_dir();  // the system temp folder
// The folder the import and export file dialogs start in: the user's Desktop
// folder when it exists, else the Pictures folder, else the home folder. Only
// an existing folder is given, so a dialog never takes a missing folder's
// name for a file name.
QString dialog_start_dir();
// The first of `candidates` that is an existing folder, or the empty text.
QString first_existing_folder(const QStringList& candidates);
// Root of the dated archive: "D:\证件照片存档" on Windows; elsewhere
// "证件照片存档" in the home folder, overridable by TESSALY_ARCHIVE_ROOT.
QString archive_root();

// ---- Printing and the program's texts.

// Whether a page is offered as a PDF file when the system lists no printer.
// Windows always ships its own PDF printer, so there the user is sent to add
// a printer instead; other systems may have no print service at all.
bool pdf_without_printer();
// What the user is told when the system lists no printer: on Windows to add
// one (its PDF printer named); elsewhere that the page is saved as a PDF file.
QString no_printer_hint();
// The system the about box names the program a desktop program of:
// "Windows" there, the empty text elsewhere.
QString desktop_system_name();

}  // namespace tessaly::platform
