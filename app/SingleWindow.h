// One window a user: a later `quennet ADDRESS` hands its address to the
// window already open, over a local socket in the user's private directory,
// and ends; the window then lists it as if it had been pasted there.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QLocalSocket;

namespace quennet {

// The longest line a hand-over may carry, in bytes.
inline constexpr int kLongestHandedAddress = 4096;

// What a hand-over's line may be: one line of UTF-8 without control
// characters that names a folder (a resid, or an address of a kind the
// listing reads). The address, trimmed; empty when the line is anything else.
QString HandedAddress(const QByteArray& line);

class SingleWindow : public QObject {
    Q_OBJECT
public:
    // `directory`: where the socket lies (UserPrivateDirectory()); empty:
    // there is no safe place, and each process keeps its own window.
    explicit SingleWindow(const QString& directory, QObject* parent = nullptr);
    ~SingleWindow() override;

    enum class Outcome {
        kHandedOver,  // the window open took the address: this process ends
        kRefused,     // it answered, but did not take it (or did not answer)
        kOwnWindow,   // no other window takes addresses (or none was given): this process opens its own
    };
    // With an address and a window open: hands it over. Otherwise, when no
    // window listens yet, this process's window takes the socket and listens.
    Outcome HandOverOrListen(const QString& address);
    bool listening() const { return server_.isListening(); }
    QString socketPath() const { return socketPath_; }

    // `present` is called once for each address that arrives; `open` with the
    // newest one, and again on a timer for as long as it answers false (the
    // window is busy: a box is open, a listing runs).
    void SetReceivers(std::function<void()> present, std::function<bool(const QString&)> open);

private:
    void OnConnection();
    void OnLine(QLocalSocket* socket);
    void TryOpen();

    QString directory_;
    QString socketPath_;
    QLocalServer server_;
    QTimer retry_;
    QString pending_;
    std::function<void()> present_;
    std::function<bool(const QString&)> open_;
};

}  // namespace quennet
