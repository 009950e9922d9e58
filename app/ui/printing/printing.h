// Printing one image (the print sheet) through the system print dialog, or,
// where the system lists no printer, into a PDF file the user picks.
#pragma once

#include "app/constants.h"

#include <opencv2/core.hpp>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QPrinter;
class QWidget;

namespace tessaly {

struct PrintResult {
  bool ok = false;
  QString message;
};

// What print_image asks of the system, replaceable so tests run without
// printers or dialogs.
struct PrintHooks {
  // Names of the installed printers.
  std::function<QStringList()> printer_names;
  // A new printer in high-resolution mode.
  std::function<std::unique_ptr<QPrinter>()> make_printer;
  // Runs the modal print dialog on `printer`; returns its QDialog result code.
  std::function<int(QPrinter& printer, QWidget* parent)> run_dialog;
  // With no printer listed: the PDF file the page goes to, picked in a save
  // dialog titled `title`; the empty text when the user cancels. Unset where
  // the system offers no PDF in place of a printer: printing is then refused.
  std::function<QString(QWidget* parent, const QString& title)> choose_pdf_file;
};

// The system's printers, QPrinter, QPrintDialog and, where the platform
// offers it, the save dialog for a PDF file.
PrintHooks system_print_hooks();

// Prints `img` (BGR, BGRA or grey) after the print dialog. With a paper the
// page is set to it in the image's orientation, without margins, at the
// paper's dpi; an image of the paper's pixel size then covers the whole page,
// any other is fitted into the printable area and centred. When the system
// lists no printer, the same page goes into a PDF file picked in a save
// dialog (where the platform offers that), else printing is refused with the
// platform's hint. A PDF file is written whole or not at all, with the
// permissions and link rules of every file the program writes. Never throws:
// the outcome is a flag with a message for the user.
PrintResult print_image(const cv::Mat& img, const std::optional<PaperSpec>& paper = std::nullopt,
                        QWidget* parent = nullptr);
PrintResult print_image(const cv::Mat& img, const std::optional<PaperSpec>& paper, QWidget* parent,
                        const PrintHooks& hooks);

}  // namespace tessaly
