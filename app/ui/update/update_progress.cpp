/*
 * Formats and applies the download progress: a label in MB with one decimal, a percentage once the
 * total is known, and a bar range that fits into int.
 */
#include "app/ui/update/update_progress.h"

#include <limits>

namespace tessaly {

namespace {

QString megabytes(qint64 bytes) {
  // For example, 1572864 bytes is 1572864 / 1024 / 1024 = 1.5, shown as "1.5".
  return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 1);
}

// Progress bars count in int: very large sizes are shown in KiB.
int bar_units(qint64 bytes, qint64 total) {
  // Both the range and the value go through this with the same total, so they stay in one unit. A
  // 3 GiB total (3221225472 bytes) becomes 3145728.
  return static_cast<int>(total > std::numeric_limits<int>::max() ? bytes / 1024 : bytes);
}

}  // namespace

QString download_progress_label(qint64 downloaded, qint64 total) {
  QString label = QStringLiteral("正在下载更新安装包… ") + megabytes(downloaded) + QStringLiteral(" MB");
  if (total <= 0) return label;
  // Integer division truncates: 1.5 MB of 10.0 MB gives 15.
  const qint64 percent = downloaded * 100 / total;
  return label + QStringLiteral(" / ") + megabytes(total) + QStringLiteral(" MB（") + QString::number(percent) +
         QStringLiteral("%）");
}

QProgressDialog* make_download_progress(QWidget* parent) {
  auto* dialog = new QProgressDialog(QStringLiteral("正在连接服务器…"), QStringLiteral("取消"), 0, 0, parent);
  dialog->setWindowTitle(QStringLiteral("下载更新"));
  dialog->setWindowModality(Qt::WindowModal);
  // A minimum duration of 0 shows the dialog at once instead of after a delay.
  dialog->setMinimumDuration(0);
  return dialog;
}

void show_download_progress(QProgressDialog* dialog, qint64 downloaded, qint64 total) {
  if (total > 0) {
    dialog->setRange(0, bar_units(total, total));
    dialog->setLabelText(download_progress_label(downloaded, total));
    dialog->setValue(bar_units(downloaded, total));  // at the maximum the dialog resets and hides
  } else {
    // A range of 0..0 turns the bar into the busy indicator for downloads of unknown size.
    dialog->setRange(0, 0);
    dialog->setLabelText(download_progress_label(downloaded, total));
  }
}

}  // namespace tessaly
