#include "SingleWindow.h"

#include <QLocalSocket>
#include <QLockFile>
#include <QStringDecoder>
#include <QVariant>

#include <string>

#include "Credentials.h"
#include "Resid.h"
#include "WebAddress.h"

namespace quennet {
namespace {

const QString kSocketName = QStringLiteral("quennet-window");
const QByteArray kTaken = QByteArrayLiteral("ok\n");
const QByteArray kNotTaken = QByteArrayLiteral("no\n");
// A peer that says nothing is let go: the window serves the next one.
constexpr int kQuietPeerMs = 5000;
// A window that takes longer than this to answer is taken as hung.
constexpr int kAnswerMs = 10000;
// Where sockets are named by a path, it must fit sockaddr_un's.
constexpr int kLongestSocketPath = 107;

bool NamesFolder(const QString& text) {
    const std::string utf8 = text.toStdString();
    const std::string scheme = AddressScheme(utf8);
    if (scheme.empty()) return !ExtractResid(text.toStdU16String()).empty() || !WithHttpScheme(utf8).empty();
    if (scheme == "http" || scheme == "https" || scheme == "dav" || scheme == "davs") {
        WebAddress address;
        return ParseWebAddress(QString::fromStdU16String(WithoutUserInfo(text.toStdU16String())).toStdString(), address);
    }
    // Kinds whose addresses the listing reads itself, or refuses by name.
    return (scheme == "s3" || scheme == "ftp" || scheme == "ftps") && utf8.size() > scheme.size() + 3;
}

}  // namespace

QString HandedAddress(const QByteArray& line) {
    if (line.isEmpty() || line.size() > kLongestHandedAddress) return {};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(line);
    if (utf8.hasError()) return {};
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            return {};
    const QString address = text.trimmed();
    return !address.isEmpty() && NamesFolder(address) ? address : QString();
}

SingleWindow::SingleWindow(const QString& directory, QObject* parent) : QObject(parent), directory_(directory) {
    if (!directory_.isEmpty()) socketPath_ = directory_ + QLatin1Char('/') + kSocketName;
    if (socketPath_.toLocal8Bit().size() > kLongestSocketPath) socketPath_.clear();
    retry_.setInterval(100);
    connect(&retry_, &QTimer::timeout, this, &SingleWindow::TryOpen);
    connect(&server_, &QLocalServer::newConnection, this, &SingleWindow::OnConnection);
}

SingleWindow::~SingleWindow() {
    // The socket's file goes with the window, so the next process opens its own at once.
    if (server_.isListening()) server_.close();
}

SingleWindow::Outcome SingleWindow::HandOverOrListen(const QString& address) {
    if (socketPath_.isEmpty()) return Outcome::kOwnWindow;
    // One process at a time looks for a window and, finding none, becomes it:
    // two started together do not both listen.
    QLockFile lock(directory_ + QLatin1Char('/') + kSocketName + QStringLiteral(".lock"));
    if (!lock.tryLock(kAnswerMs)) return Outcome::kOwnWindow;
    QLocalSocket peer;
    peer.connectToServer(socketPath_);
    if (peer.waitForConnected(kAnswerMs)) {
        if (address.isEmpty()) return Outcome::kOwnWindow;  // nothing to hand over: a window of its own beside it
        const QByteArray line = address.toUtf8();
        if (line.contains('\n') || line.contains('\r')) return Outcome::kRefused;
        peer.write(line + '\n');
        if (!peer.waitForBytesWritten(kAnswerMs)) return Outcome::kRefused;
        QByteArray answer;
        while (answer.size() < kTaken.size() && peer.waitForReadyRead(kAnswerMs)) answer += peer.readAll();
        return answer == kTaken ? Outcome::kHandedOver : Outcome::kRefused;
    }
    // No window answers: what is there is left over from one that ended without closing it.
    QLocalServer::removeServer(socketPath_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(socketPath_);
    return Outcome::kOwnWindow;
}

void SingleWindow::SetReceivers(std::function<void()> present, std::function<bool(const QString&)> open) {
    present_ = std::move(present);
    open_ = std::move(open);
    // An address that came before the window was there is offered to it now.
    if (open_ && !pending_.isEmpty()) {
        if (present_) present_();
        TryOpen();
    }
}

void SingleWindow::OnConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnLine(socket); });
        QTimer::singleShot(kQuietPeerMs, socket, [socket] { socket->abort(); });
    }
}

void SingleWindow::OnLine(QLocalSocket* socket) {
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // Whatever comes is untrusted: one line, not too long, naming a folder.
    QString address;
    if (socket->canReadLine()) {
        QByteArray line = socket->readLine(kLongestHandedAddress + 2);
        if (line.endsWith('\n') && socket->bytesAvailable() == 0) {
            line.chop(1);
            address = HandedAddress(line);
        }
    } else if (socket->bytesAvailable() <= kLongestHandedAddress) {
        return;  // the rest of the line is on its way
    }
    socket->setProperty("answered", true);
    socket->readAll();
    socket->write(address.isEmpty() ? kNotTaken : kTaken);
    socket->disconnectFromServer();
    if (address.isEmpty()) return;
    pending_ = address;  // a newer address replaces one not yet taken
    if (present_) present_();
    TryOpen();
}

void SingleWindow::TryOpen() {
    if (pending_.isEmpty() || !open_) {
        retry_.stop();
        return;
    }
    if (open_(pending_)) {
        pending_.clear();
        retry_.stop();
    } else if (!retry_.isActive()) {
        retry_.start();
    }
}

}  // namespace quennet
