/*
 * Builds the texts and message boxes of the update flow. Each factory returns its box in a
 * unique_ptr together with pointers to its buttons; the caller runs exec and compares
 * clickedButton against those pointers.
 */
#include "app/ui/update/update_offer.h"

#include <QPushButton>

namespace tessaly {

namespace {

const QString UPGRADE_NOTE =
    QStringLiteral("点击「立即升级」将自动下载安装包，下载完成后启动安装向导，由您手动确认安装。");

}  // namespace

QString update_offer_text(const UpdateResult& result) {
  // current_version is the offered version and client_version the running one. For example, "2.1"
  // and "2.0" give "发现新版本 v2.1（当前 v2.0），建议更新。".
  return QStringLiteral("发现新版本 v") + result.current_version + QStringLiteral("（当前 v") + result.client_version +
         QStringLiteral("），建议更新。");
}

QString update_offer_details(const UpdateResult& result) {
  // Without change notes, only the sentence on the upgrade button remains.
  if (result.changelog.isEmpty()) return UPGRADE_NOTE;
  return QStringLiteral("更新内容：\n") + result.changelog + QStringLiteral("\n\n") + UPGRADE_NOTE;
}

UpdateOfferBox make_update_offer(const UpdateResult& result, QWidget* parent) {
  UpdateOfferBox offer;
  offer.box = std::make_unique<QMessageBox>(parent);
  offer.box->setIcon(QMessageBox::Information);
  offer.box->setWindowTitle(QStringLiteral("发现新版本"));
  offer.box->setText(update_offer_text(result));
  offer.box->setInformativeText(update_offer_details(result));
  // The box owns its buttons, so these pointers stay valid only as long as the box lives.
  offer.upgrade = offer.box->addButton(QStringLiteral("立即升级"), QMessageBox::AcceptRole);
  offer.later = offer.box->addButton(QStringLiteral("稍后"), QMessageBox::RejectRole);
  return offer;
}

InstallQuestionBox make_install_question(QWidget* parent) {
  InstallQuestionBox question;
  question.box = std::make_unique<QMessageBox>(parent);
  question.box->setIcon(QMessageBox::Information);
  question.box->setWindowTitle(QStringLiteral("准备安装"));
  question.box->setText(QStringLiteral("更新安装包已下载完成。"));
  question.box->setInformativeText(
      QStringLiteral("即将启动安装向导，请按提示完成安装。\n"
                     "本程序会自动退出；若弹出「用户账户控制」窗口，请点击「是」。\n"
                     "安装完成后请从桌面快捷方式或开始菜单打开新版本。"));
  question.install = question.box->addButton(QStringLiteral("开始安装"), QMessageBox::AcceptRole);
  question.later = question.box->addButton(QStringLiteral("稍后"), QMessageBox::RejectRole);
  return question;
}

}  // namespace tessaly
