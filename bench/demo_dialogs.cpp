// Opens, with the program's own start-up, the dialogs Qt draws itself: the
// import file dialog, the print dialog and the PDF save dialog of a system
// without printers, and a message box; saves each as a PNG for a look at
// their texts, then closes it.
// Usage: demo_dialogs OUT_DIR
#include "app/app_info.h"
#include "app/platform/fonts.h"
#include "app/platform/platform.h"
#include "app/ui/printing/printing.h"
#include "app/ui/startup.h"
#include "app/ui/upload_grid.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QPrinter>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Runs `open_modal` (which blocks in a modal dialog); once the dialog has
// settled it is saved as `png` and closed.
void shoot(const QString& png, const std::function<void()>& open_modal) {
  QTimer::singleShot(800, [png] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) {
      std::fprintf(stderr, "no dialog for %s\n", qPrintable(png));
      return;
    }
    dialog->grab().save(png);
    std::printf("%s\n", qPrintable(png));
    if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
  });
  open_modal();
}

}  // namespace

int main(int argc, char** argv) {
  tessaly::init_app_info(argc, argv);
  QApplication app(argc, argv);
  tessaly::install_qt_translation(app);
  tessaly::register_program_fonts(tessaly::resource_base());
  tessaly::platform::install_font_substitutes();
  tessaly::apply_style(app);
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));

  shoot(out.filePath(QStringLiteral("import_dialog.png")), [] {
    tessaly::system_open_file_chooser()(nullptr, QStringLiteral("选择照片（插槽 1）"),
                                        tessaly::platform::dialog_start_dir(), tessaly::UploadGrid::IMPORT_FILTER);
  });
  const tessaly::PrintHooks hooks = tessaly::system_print_hooks();
  shoot(out.filePath(QStringLiteral("print_dialog.png")), [&hooks] {
    QPrinter printer(QPrinter::HighResolution);
    hooks.run_dialog(printer, nullptr);
  });
  if (hooks.choose_pdf_file) {
    shoot(out.filePath(QStringLiteral("pdf_dialog.png")),
          [&hooks] { hooks.choose_pdf_file(nullptr, tessaly::platform::no_printer_hint()); });
  }
  shoot(out.filePath(QStringLiteral("message_box.png")), [] {
    QMessageBox::question(nullptr, QStringLiteral("打印"), QStringLiteral("标准按钮"),
                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  });
  return 0;
}
