// The document JPEG export (a JPEG of the photo size's prescribed pixels and
// 20-50 KB) and the icon export (a multi-size icon file in the dated archive
// folder).
#include "app/core/photo_state.h"
#include "app/platform/platform.h"
#include "app/ui/action_guard.h"
#include "app/ui/main_window/main_window.h"
#include "app/ui/panels/text_panel.h"
#include "app/utils/cvimage.h"
#include "app/utils/icon_writer.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QStringList>

namespace tessaly {

namespace {

// The size window the document JPEG's quality search aims at, in KB of 1024 bytes.
constexpr double ID_JPEG_MIN_KB = 20.0;
constexpr double ID_JPEG_MAX_KB = 50.0;

}  // namespace

// ---- Document JPEG.

void MainWindow::_save_id_photo() {
  guarded("document JPEG export", [&] {
    const std::optional<std::pair<int, int>> fixed_px = state.spec().fixed_px();
    if (!fixed_px) {
      _status(QStringLiteral("当前规格无需专用导出，请用『保存当前图片』"));
      return;
    }
    // The pending rotation turns only the exported picture: the slot keeps
    // it, so a cancelled dialog changes nothing.
    const cv::Mat composite = state.composite_layers(cv::Mat(), /*bake_rotation=*/true);
    if (composite.empty()) {
      _status(QStringLiteral("没有可导出的图片"));
      return;
    }
    // The dialog starts in the import dialog's folder, not the working folder.
    const QString start = QDir(platform::dialog_start_dir()).filePath(state.spec().name() + QStringLiteral(".jpg"));
    const QString path =
        _hooks.save_file_name(this, QStringLiteral("导出优待证照片"), start, QStringLiteral("JPEG (*.jpg)"));
    if (path.isEmpty()) return;

    const std::vector<uchar> bytes =
        export_id_photo_jpeg(composite, cv::Size(fixed_px->first, fixed_px->second), ID_JPEG_MIN_KB, ID_JPEG_MAX_KB);
    if (bytes.empty() || !write_file_atomically(path, bytes)) {
      _status(QStringLiteral("导出失败"));
      return;
    }
    const double kb = static_cast<double>(bytes.size()) / 1024.0;
    const bool in_window = kb >= ID_JPEG_MIN_KB && kb <= ID_JPEG_MAX_KB;
    _status(QStringLiteral("已导出优待证照片: ") + path + QStringLiteral("  (") + QString::number(kb, 'f', 1) +
            (in_window ? QStringLiteral(" KB, 符合 20k-50k)") : QStringLiteral(" KB, 未达到 20k-50k 要求)")));
  });
}

// ---- Icon file.

QMenu* MainWindow::_build_ico_menu() {
  auto* menu = new QMenu(this);
  _ico_actions.clear();
  for (int side : ICO_SIDES) {
    QAction* act = menu->addAction(QStringLiteral("%1x%1").arg(side));
    act->setCheckable(true);
    act->setChecked(side == DEFAULT_ICO_SIDE);
    _ico_actions.insert(side, act);
  }
  menu->addSeparator();
  QAction* confirm = menu->addAction(QStringLiteral("确定"));
  connect(confirm, &QAction::triggered, this, &MainWindow::_export_ico);
  return menu;
}

void MainWindow::_export_ico() {
  guarded("icon export", [&] {
    std::vector<int> sizes;
    for (auto it = _ico_actions.cbegin(); it != _ico_actions.cend(); ++it) {
      if (it.value()->isChecked()) sizes.push_back(it.key());  // QMap: ascending sides
    }
    if (sizes.empty()) {
      _status(QStringLiteral("请先勾选至少一个图标分辨率"));
      return;
    }
    cv::Mat img = state.composite_layers();
    if (img.empty()) {
      _status(QStringLiteral("没有可导出的图片"));
      return;
    }
    img = text_panel->apply_text_overlay(text_panel->apply_time_stamp(img));

    const QString path = archive_file_path(_hooks.clock(), QStringLiteral("ico"));
    if (path.isEmpty() || !save_ico(path, img, sizes)) {
      _status(QStringLiteral("生成 ICO 图标失败"));
      return;
    }
    QStringList names;
    for (int side : sizes) names << QStringLiteral("%1x%1").arg(side);
    _status(QStringLiteral("已生成 ICO 图标: ") + QDir::toNativeSeparators(path) + QStringLiteral("（分辨率: ") +
            names.join(QStringLiteral("、")) + QStringLiteral("）"));
  });
}

}  // namespace tessaly
