#include "app/utils/printing.h"

#include "app/utils/cvimage.h"

#include <QDialog>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace tessaly {

namespace {

const char* const NO_PRINTER = "未检测到打印机，请先在系统添加打印机（如『Microsoft Print to PDF』）再打印";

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

// Whether the image is the page the printer now has (as printed, oriented),
// at the paper's dpi.
bool fills_chosen_page(const QPrinter& printer, int dpi, int iw, int ih) {
  const QSizeF mm = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
  return _fills_page(iw, ih, mm_to_px(mm.width(), dpi), mm_to_px(mm.height(), dpi));
}

// Whether a PDF the printer wrote to a file ends as a PDF must: a disk that
// filled up leaves the file cut short, without its trailer.
bool pdf_output_complete(const QPrinter& printer) {
  if (printer.outputFormat() != QPrinter::PdfFormat || printer.outputFileName().isEmpty()) return true;
  QFile file(printer.outputFileName());
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 tail = 1024;
  if (file.size() > tail && !file.seek(file.size() - tail)) return false;
  return file.readAll().contains("%%EOF");
}

PrintResult print_with(const cv::Mat& img, const std::optional<PaperSpec>& paper, QWidget* parent,
                       const PrintHooks& hooks) {
  if (hooks.printer_names().isEmpty()) return fail(QString::fromUtf8(NO_PRINTER));
  if (img.empty()) return fail(QStringLiteral("打印出错：没有可打印的图像"));
  if (paper && !paper->has_valid_size())
    return fail(QStringLiteral("打印出错：相纸 ") + paper->name() + QStringLiteral(" 的尺寸无效"));

  std::unique_ptr<QPrinter> printer = hooks.make_printer();
  const int ih = img.rows, iw = img.cols;
  bool full_page = false;
  if (paper) {
    set_up_page(*printer, *paper, iw, ih);
    full_page = _fills_page(iw, ih, paper->width_px(), paper->height_px()) ||
                _fills_page(iw, ih, paper->height_px(), paper->width_px());
    if (full_page) printer->setFullPage(true);
  } else {
    printer->setPageOrientation(_pick_orientation(iw, ih));
  }

  if (hooks.run_dialog(*printer, parent) != QDialog::Accepted) return fail(QStringLiteral("已取消打印"));

  // The user may have picked another paper or orientation: stretch over the
  // whole page only when the image still is that page.
  if (paper) {
    full_page = fills_chosen_page(*printer, paper->dpi(), iw, ih);
    printer->setFullPage(full_page);
  }

  const QImage qimg = bgr_to_qimage(img);
  const QString name = printer->printerName();
  QPainter painter;
  if (!painter.begin(printer.get()))
    return fail(QStringLiteral("无法启动打印（打印机 ") + name + QStringLiteral(" 不可用或被占用）"));

  // Outside full-page mode the painter's origin already is the printable
  // area's top-left corner, so the area's own offset is not added again.
  const QRectF page = printer->pageRect(QPrinter::DevicePixel);
  QRectF target;
  if (full_page) {
    target = QRectF(0, 0, page.width(), page.height());
  } else {
    const double scale = std::min(page.width() / iw, page.height() / ih);
    const double draw_w = iw * scale, draw_h = ih * scale;
    target = QRectF((page.width() - draw_w) / 2, (page.height() - draw_h) / 2, draw_w, draw_h);
  }
  painter.drawImage(target, qimg);
  const bool ended = painter.end();
  if (!ended || printer->printerState() == QPrinter::Error || !pdf_output_complete(*printer))
    return fail(QStringLiteral("打印出错：打印机 ") + name + QStringLiteral(" 未能完成打印任务"));
  return {true, QStringLiteral("已发送到打印机：") + name};
}

}  // namespace

QPageLayout::Orientation _pick_orientation(int iw, int ih) {
  return iw > ih ? QPageLayout::Landscape : QPageLayout::Portrait;
}

bool _fills_page(int iw, int ih, int w_px, int h_px) {
  return std::abs(iw - w_px) <= 1 && std::abs(ih - h_px) <= 1;
}

PrintHooks system_print_hooks() {
  PrintHooks h;
  h.printer_names = [] { return QPrinterInfo::availablePrinterNames(); };
  h.make_printer = [] { return std::make_unique<QPrinter>(QPrinter::HighResolution); };
  h.run_dialog = [](QPrinter& printer, QWidget* parent) {
    QPrintDialog dialog(&printer, parent);
    return dialog.exec();
  };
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
