// The progress dialog of the installer download.
#pragma once

#include <QProgressDialog>

namespace tessaly {

// "正在下载更新安装包… 1.5 MB / 10.0 MB（15%）", or without a size
// "正在下载更新安装包… 1.5 MB".
QString download_progress_label(qint64 downloaded, qint64 total);

// The window-modal "下载更新" dialog, busy until the first sized report,
// with "取消"; owned by `parent`.
QProgressDialog* make_download_progress(QWidget* parent);

// Shows one progress report: range 0..total and the value, or the busy
// indicator when the size is unknown.
void show_download_progress(QProgressDialog* dialog, qint64 downloaded, qint64 total);

}  // namespace tessaly
