// The boxes of the update road: the offer of a newer version and the
// question before the downloaded installer is started. Built here, run by
// the update controller.
#pragma once

#include "app/core/updater/update_answer.h"

#include <QMessageBox>
#include <memory>

class QPushButton;

namespace tessaly {

// "发现新版本 v<new>（当前 v<running>），建议更新。"
QString update_offer_text(const UpdateResult& result);
// The change notes (when there are any) and the sentence on what the
// upgrade button does.
QString update_offer_details(const UpdateResult& result);

struct UpdateOfferBox {
  std::unique_ptr<QMessageBox> box;
  QPushButton* upgrade = nullptr;  // "立即升级", accept role
  QPushButton* later = nullptr;    // "稍后", reject role
};
// The information box "发现新版本" offering `result`.
UpdateOfferBox make_update_offer(const UpdateResult& result, QWidget* parent);

struct InstallQuestionBox {
  std::unique_ptr<QMessageBox> box;
  QPushButton* install = nullptr;  // "开始安装", accept role
  QPushButton* later = nullptr;    // "稍后", reject role
};
// The information box "准备安装" asked once the installer is downloaded.
InstallQuestionBox make_install_question(QWidget* parent);

}  // namespace tessaly
