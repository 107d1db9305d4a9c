/*
 * Lays out a small fixed-size box with the program's name, notice, author link and contact line.
 * The constructor does all the work: it sets the font, places the controls in dialog units derived
 * from that font, fits the configurable texts and finally widens the box if they need more room.
 */
#include "CAboutDlg.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "AppSettings.h"
#include "DialogUnits.h"
#include "LinkLabel.h"

namespace quennet {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Quennet"));
    // The font comes first because the dialog units below are taken from it; setting it later
    // would leave the rectangles sized for another font.
    QFont f = QApplication::font();
    f.setPointSize(9);
    setFont(f);
    const DialogUnits du(font());
    setFixedSize(du.x(171), du.y(88));

    auto* icon = new QLabel(this);
    du.place(icon, 14, 14, 20, 20);
    // The pixmap is asked for at the label's size, so the label must already be placed.
    icon->setPixmap(QIcon(QStringLiteral(":/quennet/quennet.svg")).pixmap(icon->size()));
    auto* name = new QLabel(QStringLiteral("Quennet, v1.2"), this);
    name->setTextFormat(Qt::PlainText);
    du.place(name, 42, 14, 114, 8);
    auto* notice = new QLabel(QStringLiteral(QUENNET_NOTICE), this);
    notice->setTextFormat(Qt::PlainText);
    du.place(notice, 42, 26, 114, 8);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    du.place(ok, 114, 67, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* author = new QLabel(QStringLiteral(QUENNET_AUTHOR), this);
    author->setTextFormat(Qt::PlainText);
    du.place(author, 43, 39, 32, 8);
    QLabel* web = new LinkLabel(QStringLiteral("<a href=\"https://%1\">%1</a>").arg(QStringLiteral(QUENNET_MAKER_WEB)), this);
    OpenLinksWithDesktop(web);
    du.place(web, 75, 39, 60, 9);
    contact_ = new QLabel(this);
    contact_->setTextFormat(Qt::PlainText);
    du.place(contact_, 43, 53, 113, 8);
    // OnInitDialog: the contact line.
    contact_->setText(QStringLiteral("Email: ") + QStringLiteral(QUENNET_CONTACT_EMAIL));
    for (QLabel* l : {name, notice, author, web, contact_}) l->setWordWrap(false);
    setTabOrder(ok, web);

    // The maker's texts are build settings of any length: the box widens
    // for them rather than cut them off.
    const int unlimited = 1 << 20;
    FitTextInRoom(author, author->text(), 2, web->x());
    for (QLabel* l : {name, notice, contact_}) FitTextInRoom(l, l->text(), 2, unlimited);
    FitTextInRoom(web, QStringLiteral(QUENNET_MAKER_WEB), 2, unlimited);
    // Finds the rightmost pixel edge; QRect::right() is x + width - 1, hence the + 1. With an edge
    // at 400, a margin of 30 and a width of 380, grow is 50, and OK moves by the same 50 to keep
    // its distance from the border.
    int right = 0;
    for (QLabel* l : {name, notice, web, contact_}) right = std::max(right, l->geometry().right() + 1);
    const int grow = right + du.x(15) - width();
    if (grow > 0) {
        setFixedSize(width() + grow, height());
        ok->move(ok->x() + grow, ok->y());
    }
}

}  // namespace quennet
