/*
 * Shows a help text above a picture, with links to the project page and the contact address and a
 * button that closes the window. The constructor builds everything with placeholder texts. The
 * caller then fills the two public strings and calls OnInitDialog, which copies them into the
 * controls and refits them, before showing the window.
 */
#include "CHelpDlg.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "AppSettings.h"
#include "DialogUnits.h"
#include "LinkLabel.h"

namespace quennet {

// Used by the caller when the language file offers no help text of its own. The label that shows
// it is plain text, so the backquotes appear as they are.
QString CHelpDlg::BuiltInHelpText() {
    return QStringLiteral(
        "What is `resid`?\n\nWhen we visit a SkyDrive folder in the browser, we can see a parameter name `id=` or "
        "`resid=` in browser's address bar, the resid often has a `!` or `%21`. Some times there are more then one "
        "resid, the last one is what you need.");
}

CHelpDlg::CHelpDlg(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Quennet - Help"));
    QFont f = QApplication::font();
    f.setPointSize(8);
    setFont(f);
    const DialogUnits du(font());
    setFixedSize(du.x(343), du.y(178));

    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setAutoDefault(false);
    du.place(close_, 271, 152, 50, 14);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);

    // The picture keeps its own size inside a sunken frame.
    const QPixmap picture(QStringLiteral(":/quennet/help-resid.png"));
    auto* frame = new QLabel(this);
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setPixmap(picture);
    // QLabel draws its frame inside its own rectangle, so the frame width is added on both sides:
    // a 600 pixel picture with a 2 pixel frame needs 604.
    frame->setGeometry(du.x(7), du.y(58), picture.width() + 2 * frame->frameWidth(),
                       picture.height() + 2 * frame->frameWidth());

    helpText_ = new QLabel(QStringLiteral("HELP"), this);
    helpText_->setWordWrap(true);
    helpText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    helpText_->setTextFormat(Qt::PlainText);
    du.place(helpText_, 13, 9, 316, 45);

    auto* project =
        new LinkLabel(QStringLiteral("<a href=\"%1\">Visit Software Home Page</a>").arg(QUENNET_PROJECT_PAGE), this);
    OpenLinksWithDesktop(project);
    du.place(project, 50, 152, 99, 12);
    auto* forMore = new QLabel(QStringLiteral("For More:"), this);
    forMore->setTextFormat(Qt::PlainText);
    du.place(forMore, 16, 153, 32, 8);
    auto* contact =
        new LinkLabel(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(QStringLiteral(QUENNET_CONTACT_EMAIL)), this);
    OpenLinksWithDesktop(contact);
    du.place(contact, 165, 152, 80, 11);
    // Each text takes the room up to its neighbour, then a smaller font.
    FitTextInRoom(forMore, forMore->text(), 2, project->x());
    // Links are measured by their visible words, not by their markup, which would count as far
    // wider.
    FitTextInRoom(project, QStringLiteral("Visit Software Home Page"), 2, contact->x());
    FitTextInRoom(contact, QStringLiteral(QUENNET_CONTACT_EMAIL), 2, close_->x());
    setTabOrder(close_, project);
    setTabOrder(project, contact);

    // The picture is wider than the window's nominal width in small fonts; never cut it off.
    const int wanted = du.x(7) * 2 + frame->width();
    // With a margin of 12 and a frame of 640, 664 pixels are wanted; a 600 pixel window is widened
    // to that, a wider one is left alone.
    if (wanted > width()) setFixedSize(wanted, height());
}

// An empty string leaves the constructor's text in place. Fitting comes last because it measures
// the final texts.
void CHelpDlg::OnInitDialog() {
    if (!m_strHelpText.isEmpty()) helpText_->setText(m_strHelpText);
    if (!m_strCloseText.isEmpty()) close_->setText(m_strCloseText);
    // Translations run longer than the template's texts.
    FitWrappedText(helpText_);
    FitText(close_, close_->text(), 8);
}

}  // namespace quennet
