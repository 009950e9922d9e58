#include "app/ui/printing/printing.h"

#include "app/platform/platform.h"

#include "support/file_size_limit.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPaintEngine>
#include <QPrintEngine>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace tessaly {
namespace {

const PaperSpec kSixInch(QStringLiteral("6寸"), 102, 152, 300);

// BGR quadrant colours: top-left red, top-right green, bottom-left blue, bottom-right black.
const cv::Vec3b kQuadrants[4] = {{0, 0, 255}, {0, 200, 0}, {255, 0, 0}, {0, 0, 0}};

cv::Mat quadrant_image(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.at<cv::Vec3b>(y, x) = kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)];
  return img;
}

// A headless stand-in for the system: one printer that writes a PDF, and a
// dialog that accepts (optionally changing the printer first) or cancels.
struct PdfPrinting {
  QTemporaryDir dir;
  QString pdf = dir.filePath(QStringLiteral("page.pdf"));
  QStringList names{QStringLiteral("测试打印机")};
  int dialog_result = QDialog::Accepted;
  std::function<void(QPrinter&)> in_dialog;
  std::function<std::unique_ptr<QPrinter>()> printer_factory;
  int dialogs = 0;
  // The PDF save dialog of a system without printers: unset offers none;
  // else it answers `pdf_answer` and records its title.
  bool offers_pdf = false;
  QString pdf_answer;
  QStringList pdf_dialog_titles;

  PrintHooks hooks() {
    PrintHooks h;
    h.printer_names = [this] { return names; };
    h.make_printer = [this] {
      std::unique_ptr<QPrinter> p =
          printer_factory ? printer_factory() : std::make_unique<QPrinter>(QPrinter::HighResolution);
      p->setOutputFormat(QPrinter::PdfFormat);
      if (p->outputFileName().isEmpty()) p->setOutputFileName(pdf);
      return p;
    };
    h.run_dialog = [this](QPrinter& printer, QWidget*) {
      ++dialogs;
      if (in_dialog) in_dialog(printer);
      return dialog_result;
    };
    if (offers_pdf) {
      h.choose_pdf_file = [this](QWidget*, const QString& title) {
        pdf_dialog_titles << title;
        return pdf_answer;
      };
    }
    return h;
  }

  PrintResult print(const cv::Mat& img, const std::optional<PaperSpec>& paper = kSixInch) {
    return print_image(img, paper, nullptr, hooks());
  }

  // The first page rendered at 72 dpi, so one pixel is one point.
  cv::Mat render() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (tool.isEmpty()) {
      ADD_FAILURE() << "pdftoppm not found: install poppler-utils (./scripts/setup.sh --tests) to check printed pages";
      return {};
    }
    const QString prefix = dir.filePath(QStringLiteral("page"));
    QProcess p;
    p.start(tool, {"-r", "72", "-png", "-singlefile", pdf, prefix});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
      ADD_FAILURE() << "pdftoppm failed: " << p.readAllStandardError().toStdString();
      return {};
    }
    return cv::imread((prefix + ".png").toStdString(), cv::IMREAD_COLOR);
  }
};

bool near(const cv::Vec3b& a, const cv::Vec3b& b) {
  return cv::norm(cv::Vec3i(a) - cv::Vec3i(b), cv::NORM_INF) < 40;
}
bool white(const cv::Vec3b& a) {
  return a[0] > 240 && a[1] > 240 && a[2] > 240;
}

// Paints only to fail at the end, as a printer whose job breaks off.
class EndFailsEngine : public QPaintEngine {
 public:
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return false; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  Type type() const override { return QPaintEngine::User; }
};
class EndFailsPrinter : public QPrinter {
 public:
  EndFailsPrinter() : QPrinter(QPrinter::HighResolution) {}
  QPaintEngine* paintEngine() const override { return &engine_; }

 private:
  mutable EndFailsEngine engine_;
};

TEST(Printing, Outcomes) {
  const cv::Mat sheet = quadrant_image(1205, 1795);
  {  // No printer and no PDF offered: the platform's hint, naming no Windows-only printer here.
    PdfPrinting sys;
    sys.names.clear();
    const PrintResult r = sys.print(sheet);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, platform::no_printer_hint());
#ifndef _WIN32
    EXPECT_FALSE(r.message.contains(QStringLiteral("Microsoft"))) << r.message.toStdString();
#endif
    EXPECT_EQ(sys.dialogs, 0);
  }
  {
    PdfPrinting sys;
    sys.dialog_result = QDialog::Rejected;
    const PrintResult r = sys.print(sheet);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("已取消打印"));
    EXPECT_FALSE(QFile::exists(sys.pdf));
  }
  {
    PdfPrinting sys;
    const PrintResult r = sys.print(cv::Mat(20, 20, CV_8UC2, cv::Scalar::all(0)));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("打印出错：不支持的通道数: 2"));
  }
  {
    PdfPrinting sys;
    sys.pdf = sys.dir.filePath(QStringLiteral("missing/page.pdf"));
    const PrintResult r = sys.print(sheet);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("无法启动打印（文件 ") + sys.pdf + QStringLiteral(" 不可用或被占用）"));
  }
  {
    PdfPrinting sys;
    sys.printer_factory = [] { return std::make_unique<EndFailsPrinter>(); };
    const PrintResult r = sys.print(sheet);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("打印出错：文件 ") + sys.pdf + QStringLiteral(" 未能完成打印任务"));
  }
  {  // Printed to a file (the dialog's "print to file"): the message names the file.
    PdfPrinting sys;
    const PrintResult r = sys.print(sheet);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("已打印到文件：") + sys.pdf);
    EXPECT_TRUE(QFile::exists(sys.pdf));
    EXPECT_EQ(QDir(sys.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("page.pdf")});
  }
}

// A printer of the system as the print road sees one: a name and no output
// file, in the output format it was made with. Its page goes through a real
// PDF engine into `pdf`, where the test can look at it; with `fails` set it
// reports an error once the job has ended, as a printer that jammed.
class NamedPrinter : public QPrinter {
 public:
  NamedPrinter(const QString& name, const QString& pdf, bool fails)
      : QPrinter(QPrinter::HighResolution), engine_(name, pdf, fails) {
    setEngines(&engine_, engine_.inner.paintEngine());
  }

 private:
  // The inner PDF printer's engine under another name and without its file.
  struct Engine : QPrintEngine {
    Engine(const QString& name, const QString& pdf, bool fails) : name(name), fails(fails) {
      inner.setOutputFormat(QPrinter::PdfFormat);
      inner.setOutputFileName(pdf);
    }
    QPrintEngine& forward() const { return *inner.printEngine(); }
    void setProperty(PrintEnginePropertyKey key, const QVariant& value) override {
      if (key != PPK_PrinterName && key != PPK_OutputFileName) forward().setProperty(key, value);
    }
    QVariant property(PrintEnginePropertyKey key) const override {
      if (key == PPK_PrinterName) return name;
      if (key == PPK_OutputFileName) return QString();
      return forward().property(key);
    }
    bool newPage() override { return forward().newPage(); }
    bool abort() override { return forward().abort(); }
    int metric(QPaintDevice::PaintDeviceMetric m) const override { return forward().metric(m); }
    QPrinter::PrinterState printerState() const override {
      const QPrinter::PrinterState state = forward().printerState();
      return fails && state != QPrinter::Active ? QPrinter::Error : state;
    }

    QPrinter inner{QPrinter::HighResolution};
    QString name;
    bool fails;
  };
  Engine engine_;
};

TEST(Printing, ThePrinterRoadNamesThePrinter) {
  const cv::Mat sheet = quadrant_image(1205, 1795);
  const struct {
    const char* what;
    QString pdf;  // where the printer's page goes; a missing folder keeps it from starting
    bool fails;
    bool ok;
    QString message;
  } cases[] = {
      {"sent", QStringLiteral("page.pdf"), false, true, QStringLiteral("已发送到打印机：测试打印机")},
      {"ended with an error", QStringLiteral("page.pdf"), true, false,
       QStringLiteral("打印出错：打印机 测试打印机 未能完成打印任务")},
      {"cannot start", QStringLiteral("missing/page.pdf"), false, false,
       QStringLiteral("无法启动打印（打印机 测试打印机 不可用或被占用）")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PdfPrinting sys;
    const QString page = sys.dir.filePath(c.pdf);
    PrintHooks hooks = sys.hooks();
    hooks.make_printer = [&] { return std::make_unique<NamedPrinter>(sys.names.first(), page, c.fails); };
    const PrintResult r = print_image(sheet, kSixInch, nullptr, hooks);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(sys.dialogs, 1);
    if (c.ok) {  // the printer got the page, and no file was written beside it
      EXPECT_EQ(QDir(sys.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("page.pdf")});
      sys.pdf = page;
      const cv::Mat printed = sys.render();
      ASSERT_FALSE(printed.empty());
      EXPECT_TRUE(near(printed.at<cv::Vec3b>(printed.rows / 4, printed.cols / 4), kQuadrants[0]));
    }
  }
}

TEST(Printing, SheetCoversAPageOfItsOwnOrientation) {
  struct Case {
    int iw, ih;
    int page_w, page_h;  // points
  };
  for (const Case& c : {Case{1795, 1205, 431, 289}, Case{1205, 1795, 289, 431}, Case{1796, 1204, 431, 289}}) {
    SCOPED_TRACE(std::to_string(c.iw) + "x" + std::to_string(c.ih));
    PdfPrinting sys;
    QSizeF set_up_mm;
    sys.in_dialog = [&](QPrinter& p) {
      set_up_mm = p.pageLayout().fullRect(QPageLayout::Millimeter).size();
      EXPECT_EQ(p.resolution(), 300);
      EXPECT_TRUE(p.fullPage());
      EXPECT_EQ(p.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(0, 0, 0, 0));
    };
    ASSERT_TRUE(sys.print(quadrant_image(c.iw, c.ih)).ok);
    EXPECT_EQ(set_up_mm, c.iw > c.ih ? QSizeF(152, 102) : QSizeF(102, 152));

    const cv::Mat page = sys.render();
    ASSERT_FALSE(page.empty());
    EXPECT_NEAR(page.cols, c.page_w, 1);
    EXPECT_NEAR(page.rows, c.page_h, 1);
    // Quadrants in place (nothing turned) and no white along the edges.
    const int w = page.cols, h = page.rows;
    EXPECT_TRUE(near(page.at<cv::Vec3b>(h / 4, w / 4), kQuadrants[0]));
    EXPECT_TRUE(near(page.at<cv::Vec3b>(h / 4, 3 * w / 4), kQuadrants[1]));
    EXPECT_TRUE(near(page.at<cv::Vec3b>(3 * h / 4, w / 4), kQuadrants[2]));
    EXPECT_TRUE(near(page.at<cv::Vec3b>(3 * h / 4, 3 * w / 4), kQuadrants[3]));
    int white_on_edges = 0;
    for (int x = 0; x < w; ++x) white_on_edges += white(page.at<cv::Vec3b>(1, x)) + white(page.at<cv::Vec3b>(h - 2, x));
    for (int y = 0; y < h; ++y) white_on_edges += white(page.at<cv::Vec3b>(y, 1)) + white(page.at<cv::Vec3b>(y, w - 2));
    EXPECT_EQ(white_on_edges, 0);
  }
}

// Bounding box of everything painted on the page.
cv::Rect painted(const cv::Mat& page) {
  cv::Mat paper;
  cv::inRange(page, cv::Scalar::all(241), cv::Scalar::all(255), paper);
  return cv::boundingRect(~paper);
}

TEST(Printing, OtherImagesAreFittedAndCentred) {
  {  // A square on the 6寸 paper: portrait, as wide as the page, centred.
    PdfPrinting sys;
    ASSERT_TRUE(sys.print(quadrant_image(600, 600)).ok);
    const cv::Mat page = sys.render();
    ASSERT_FALSE(page.empty());
    EXPECT_NEAR(page.cols, 289, 1);
    const cv::Rect box = painted(page);
    EXPECT_NEAR(box.y, (431 - 289) / 2, 2);
    EXPECT_NEAR(box.height, 289, 2);
  }
  {  // A4 picked in the dialog for a 6寸 sheet: fitted, not stretched.
    PdfPrinting sys;
    sys.in_dialog = [](QPrinter& p) { p.setPageSize(QPageSize(QPageSize::A4)); };
    ASSERT_TRUE(sys.print(quadrant_image(1795, 1205)).ok);
    const cv::Mat page = sys.render();
    ASSERT_FALSE(page.empty());
    EXPECT_NEAR(page.cols, 842, 1);
    EXPECT_NEAR(page.rows, 595, 1);
    const cv::Rect box = painted(page);
    const double drawn_h = 842.0 * 1205 / 1795;
    EXPECT_NEAR(box.y, (595 - drawn_h) / 2, 2);
    EXPECT_NEAR(box.height, drawn_h, 2);
  }
  {  // No paper: the printer's own page, turned to the image, picture centred.
    PdfPrinting sys;
    ASSERT_TRUE(sys.print(quadrant_image(300, 100), std::nullopt).ok);
    const cv::Mat page = sys.render();
    ASSERT_FALSE(page.empty());
    EXPECT_GT(page.cols, page.rows);
    const cv::Rect box = painted(page);
    EXPECT_NEAR(box.x * 2 + box.width, page.cols, 2);
    EXPECT_NEAR(box.y * 2 + box.height, page.rows, 2);
    EXPECT_NEAR(box.width, 3.0 * box.height, 4);
  }
  {  // Grey prints through the grey conversion.
    PdfPrinting sys;
    ASSERT_TRUE(sys.print(cv::Mat(1795, 1205, CV_8UC1, cv::Scalar(80))).ok);
    const cv::Mat page = sys.render();
    ASSERT_FALSE(page.empty());
    EXPECT_TRUE(near(page.at<cv::Vec3b>(200, 140), cv::Vec3b(80, 80, 80)));
  }
}

TEST(Printing, PaperWithoutASizeIsRefused) {
  PdfPrinting sys;
  const PrintResult r = sys.print(quadrant_image(100, 150), PaperSpec(QStringLiteral("空"), 0, 0));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, QStringLiteral("打印出错：相纸 空 的尺寸无效"));
  EXPECT_EQ(sys.dialogs, 0);
}

TEST(Printing, OutputCutShortByAFullDiskIsAnError) {
  PdfPrinting sys;
  {  // an earlier file of the chosen name
    QFile old(sys.pdf);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  cv::Mat noisy(1500, 1000, CV_8UC3);
  cv::randu(noisy, 0, 256);  // compresses badly: far beyond the limit below
  PrintResult r;
  {
    test::FileSizeLimit limit(64 * 1024);
    r = sys.print(noisy);
  }
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.message.startsWith(QStringLiteral("打印出错："))) << r.message.toStdString();
  EXPECT_TRUE(r.message.endsWith(QStringLiteral("未能完成打印任务"))) << r.message.toStdString();
  // The cut-short file is gone and the earlier one is as it was.
  EXPECT_EQ(QDir(sys.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("page.pdf")});
  QFile old(sys.pdf);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), QByteArray("old"));
}

// The system's printer, recording how it was set up when painting starts.
class RecordingPrinter : public QPrinter {
 public:
  struct Seen {
    int resolution = 0;
    bool full_page = false;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QPrinter::OutputFormat format = QPrinter::NativeFormat;
  };
  explicit RecordingPrinter(Seen* seen) : QPrinter(QPrinter::HighResolution), seen_(seen) {}
  QPaintEngine* paintEngine() const override {
    *seen_ = {resolution(), fullPage(), pageLayout().orientation(), outputFormat()};
    return QPrinter::paintEngine();
  }

 private:
  Seen* seen_;
};

TEST(Printing, WithoutAPrinterThePageGoesIntoAChosenPdfFile) {
  const cv::Mat sheet = quadrant_image(1795, 1205);
  {  // The save dialog cancelled: nothing is written.
    PdfPrinting sys;
    sys.names.clear();
    sys.offers_pdf = true;
    const PrintResult r = sys.print(sheet);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("已取消打印"));
    EXPECT_EQ(sys.pdf_dialog_titles, QStringList{platform::no_printer_hint()});
    EXPECT_EQ(sys.dialogs, 0);
    EXPECT_TRUE(QDir(sys.dir.path()).entryList(QDir::Files).isEmpty());
  }
  PdfPrinting sys;
  sys.names.clear();
  sys.offers_pdf = true;
  sys.pdf = sys.pdf_answer = sys.dir.filePath(QStringLiteral("排版.pdf"));
  RecordingPrinter::Seen seen;
  PrintHooks hooks = sys.hooks();
  hooks.make_printer = [&seen] { return std::make_unique<RecordingPrinter>(&seen); };
  const PrintResult r = print_image(sheet, kSixInch, nullptr, hooks);
  ASSERT_TRUE(r.ok) << r.message.toStdString();
  EXPECT_EQ(r.message, QStringLiteral("已打印到文件：") + sys.pdf);
  EXPECT_EQ(sys.dialogs, 0);  // no print dialog on this road
  EXPECT_EQ(seen.format, QPrinter::PdfFormat);
  EXPECT_EQ(seen.resolution, 300);
  EXPECT_TRUE(seen.full_page);
  EXPECT_EQ(seen.orientation, QPageLayout::Landscape);
  EXPECT_EQ(QDir(sys.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("排版.pdf")});

  // The whole 6寸 page, landscape, quadrants in place.
  const cv::Mat page = sys.render();
  ASSERT_FALSE(page.empty());
  EXPECT_NEAR(page.cols, 431, 1);
  EXPECT_NEAR(page.rows, 289, 1);
  const int w = page.cols, h = page.rows;
  EXPECT_TRUE(near(page.at<cv::Vec3b>(h / 4, w / 4), kQuadrants[0]));
  EXPECT_TRUE(near(page.at<cv::Vec3b>(3 * h / 4, 3 * w / 4), kQuadrants[3]));
  EXPECT_FALSE(white(page.at<cv::Vec3b>(1, 1)));
}

// Sets the process's umask while alive.
class Umask {
 public:
  explicit Umask(mode_t mask) : before_(::umask(mask)) {}
  ~Umask() { ::umask(before_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t before_;
};

mode_t mode_of(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The PDF picked without a printer follows the rules of every written file:
// a new one gets 0666 less the umask, a replaced one keeps its mode, and a
// picked name that is a link is written through to its target.
TEST(Printing, ThePickedPdfIsWrittenLikeEveryOtherFile) {
  const cv::Mat sheet = quadrant_image(1205, 1795);
  enum class Before { nothing, file_0640, link };
  const struct {
    const char* what;
    mode_t umask;
    Before before;
    mode_t mode;
  } cases[] = {
      {"new, umask 022", 022, Before::nothing, 0644},
      {"new, umask 077", 077, Before::nothing, 0600},
      {"replacing a 0640 file", 022, Before::file_0640, 0640},
      {"a link to a file elsewhere", 077, Before::link, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PdfPrinting sys;
    sys.names.clear();
    sys.offers_pdf = true;
    sys.pdf_answer = sys.pdf;
    QTemporaryDir elsewhere;
    const QString target = c.before == Before::link ? elsewhere.filePath(QStringLiteral("目标.pdf")) : sys.pdf;
    if (c.before != Before::nothing) {
      QFile old(target);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("old");
      old.close();
      ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
      if (c.before == Before::link) {
        ASSERT_TRUE(QFile::link(target, sys.pdf));
      }
    }
    PrintResult r;
    {
      Umask mask(c.umask);
      r = sys.print(sheet);
    }
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("已打印到文件：") + sys.pdf);
    EXPECT_EQ(QFileInfo(sys.pdf).isSymLink(), c.before == Before::link);
    EXPECT_EQ(mode_of(target), c.mode);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("%PDF"));
    EXPECT_EQ(QDir(sys.dir.path()).entryList(QDir::Files | QDir::System), QStringList{QStringLiteral("page.pdf")});
  }
}

}  // namespace
}  // namespace tessaly
