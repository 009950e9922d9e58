#include "app/ui/printing/printing.h"

#include "app/platform/platform.h"
#include "app/utils/cvimage.h"
#include "app/utils/print_page.h"

#include <QByteArray>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <exception>

namespace tessaly {

namespace {

const char* const PDF_FILE_NAME = "证件照排版.pdf";

PrintResult fail(const QString& message) {
  return {false, message};
}

// Sets the page to the paper in the image's orientation. The size is given
// portrait and the orientation turns it: a landscape size with landscape
// orientation would be turned a second time onto a portrait page.
void set_up_page(QPrinter& printer, const PaperSpec& paper, int iw, int ih) {
  const double short_mm = std::min(paper.width_mm(), paper.height_mm());
  const double long_mm = std::max(paper.width_mm(), paper.height_mm());
  printer.setPageSize(QPageSize(QSizeF(short_mm, long_mm), QPageSize::Millimeter));
  printer.setPageOrientation(_pick_orientation(iw, ih));
  printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
  printer.setResolution(paper.dpi());
}

// Sets the page up for the image; returns whether the image covers the whole
// page (it has the paper's pixel size in either orientation).
bool set_up_printer(QPrinter& printer, const std::optional<PaperSpec>& paper, int iw, int ih) {
  if (!paper) {
    printer.setPageOrientation(_pick_orientation(iw, ih));
    return false;
  }
  set_up_page(printer, *paper, iw, ih);
  const bool full_page = _fills_page(iw, ih, paper->width_px(), paper->height_px()) ||
                         _fills_page(iw, ih, paper->height_px(), paper->width_px());
  if (full_page) printer.setFullPage(true);
  return full_page;
}

// Whether the image is the page the printer now has (as printed, oriented),
// at the paper's dpi.
bool fills_chosen_page(const QPrinter& printer, int dpi, int iw, int ih) {
  const QSizeF mm = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
  return _fills_page(iw, ih, mm_to_px(mm.width(), dpi), mm_to_px(mm.height(), dpi));
}

// A printer's PDF file output. The printer writes it into a temporary file
// in the chosen file's folder, owner-only; once the page is complete it is
// written to the chosen name as every other file the program writes
// (write_file_atomically): a new file gets the usual permissions, a replaced
// one keeps its own, a link is written through to its target, and a failed
// job leaves an earlier file of that name as it was. A printer's own file
// format is written where it was chosen.
class FileOutput {
 public:
  // Sends the printer's PDF file output (when it has one) to a new temporary
  // file; false when none can be made in that folder.
  bool redirect(QPrinter& printer) {
    path_ = printer.outputFileName();
    if (path_.isEmpty() || printer.outputFormat() != QPrinter::PdfFormat) return true;
    temp_ = std::make_unique<QTemporaryFile>(path_ + QStringLiteral(".XXXXXX.pdf"));
    if (!temp_->open()) return false;
    temp_->close();
    printer.setOutputFileName(temp_->fileName());
    return true;
  }
  // The file the user chose, or the empty text for a printer.
  const QString& path() const { return path_; }
  // Reads the finished PDF back; false when it does not end as a PDF must (a
  // disk that filled up leaves it cut short, without its trailer). True when
  // there is no PDF file to read.
  bool read_complete() {
    if (!temp_) return true;
    if (!temp_->open()) return false;
    pdf_ = temp_->readAll();
    temp_->close();
    return pdf_.right(1024).contains("%%EOF");
  }
  // Writes the PDF read back to the chosen file: the empty text, else the reason.
  QString commit() {
    if (!temp_) return QString();
    if (!write_file_atomically(path_, pdf_)) return QStringLiteral("无法写入文件 ") + path_;
    return QString();
  }

 private:
  QString path_;
  std::unique_ptr<QTemporaryFile> temp_;
  QByteArray pdf_;
};

// Where the page goes, as the messages name it.
QString destination(const QPrinter& printer, const FileOutput& file) {
  return file.path().isEmpty() ? QStringLiteral("打印机 ") + printer.printerName()
                               : QStringLiteral("文件 ") + file.path();
}

// The rectangle of the page the image is painted into: the whole page, or
// the image fitted into the printable area and centred. Outside full-page
// mode the painter's origin already is the printable area's top-left corner,
// so the area's own offset is not added again.
QRectF target_rect(const QPrinter& printer, bool full_page, int iw, int ih) {
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  if (full_page) return QRectF(0, 0, page.width(), page.height());
  const double scale = std::min(page.width() / iw, page.height() / ih);
  const double draw_w = iw * scale, draw_h = ih * scale;
  return QRectF((page.width() - draw_w) / 2, (page.height() - draw_h) / 2, draw_w, draw_h);
}

// Paints the image on the printer's page and ends the job.
PrintResult paint_page(QPrinter& printer, const cv::Mat& img, bool full_page) {
  FileOutput file;
  const QImage qimg = bgr_to_qimage(img);
  QPainter painter;
  if (!file.redirect(printer) || !painter.begin(&printer))
    return fail(QStringLiteral("无法启动打印（") + destination(printer, file) + QStringLiteral(" 不可用或被占用）"));
  painter.drawImage(target_rect(printer, full_page, img.cols, img.rows), qimg);
  const bool ended = painter.end();
  if (!ended || printer.printerState() == QPrinter::Error || !file.read_complete())
    return fail(QStringLiteral("打印出错：") + destination(printer, file) + QStringLiteral(" 未能完成打印任务"));
  const QString error = file.commit();
  if (!error.isEmpty()) return fail(QStringLiteral("打印出错：") + error);
  if (!file.path().isEmpty()) return {true, QStringLiteral("已打印到文件：") + file.path()};
  return {true, QStringLiteral("已发送到打印机：") + printer.printerName()};
}

PrintResult print_with(const cv::Mat& img, const std::optional<PaperSpec>& paper, QWidget* parent,
                       const PrintHooks& hooks) {
  const bool to_pdf = hooks.printer_names().isEmpty();
  if (to_pdf && !hooks.choose_pdf_file) return fail(platform::no_printer_hint());
  if (img.empty()) return fail(QStringLiteral("打印出错：没有可打印的图像"));
  if (paper && !paper->has_valid_size())
    return fail(QStringLiteral("打印出错：相纸 ") + paper->name() + QStringLiteral(" 的尺寸无效"));

  QString pdf;
  if (to_pdf) {
    pdf = hooks.choose_pdf_file(parent, platform::no_printer_hint());
    if (pdf.isEmpty()) return fail(QStringLiteral("已取消打印"));
  }
  std::unique_ptr<QPrinter> printer = hooks.make_printer();
  if (to_pdf) {
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdf);
  }
  const int ih = img.rows, iw = img.cols;
  bool full_page = set_up_printer(*printer, paper, iw, ih);

  if (!to_pdf) {
    if (hooks.run_dialog(*printer, parent) != QDialog::Accepted) return fail(QStringLiteral("已取消打印"));
    // The user may have picked another paper or orientation: stretch over
    // the whole page only when the image still is that page.
    if (paper) {
      full_page = fills_chosen_page(*printer, paper->dpi(), iw, ih);
      printer->setFullPage(full_page);
    }
  }
  return paint_page(*printer, img, full_page);
}

// The save dialog for the PDF file: Qt's own dialog, starting in the dialog
// folder, adding ".pdf" to a name typed without it.
QString run_pdf_dialog(QWidget* parent, const QString& title) {
  QFileDialog dialog(parent, title, QDir(platform::dialog_start_dir()).filePath(QString::fromUtf8(PDF_FILE_NAME)),
                     QStringLiteral("PDF 文件 (*.pdf)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("pdf"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

}  // namespace

PrintHooks system_print_hooks() {
  PrintHooks h;
  h.printer_names = [] { return QPrinterInfo::availablePrinterNames(); };
  h.make_printer = [] { return std::make_unique<QPrinter>(QPrinter::HighResolution); };
  h.run_dialog = [](QPrinter& printer, QWidget* parent) {
    QPrintDialog dialog(&printer, parent);
    return dialog.exec();
  };
  if (platform::pdf_without_printer()) h.choose_pdf_file = run_pdf_dialog;
  return h;
}

PrintResult print_image(const cv::Mat& img, const std::optional<PaperSpec>& paper, QWidget* parent) {
  return print_image(img, paper, parent, system_print_hooks());
}

PrintResult print_image(const cv::Mat& img, const std::optional<PaperSpec>& paper, QWidget* parent,
                        const PrintHooks& hooks) {
  try {
    return print_with(img, paper, parent, hooks);
  } catch (const std::exception& e) {
    return fail(QStringLiteral("打印出错：") + QString::fromUtf8(e.what()));
  } catch (...) {
    // Not a std::exception, so there is no text: the documented outcome (a
    // failure with a message for the user) says the error is unknown.
    return fail(QStringLiteral("打印出错：未知错误"));
  }
}

}  // namespace tessaly
