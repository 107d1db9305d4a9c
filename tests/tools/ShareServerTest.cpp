// quennet-share-server as a client sees it: what it serves, what it keeps
// to itself, and that misbehaving clients cannot make it unavailable.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "../support/ChildProcess.h"
#include "../support/ReadFile.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using quennet::test::Process;

// Each test puts files below dir_/root, calls Start() to run the server there, and then talks to
// it through Get() and IdOf() or through raw sockets on port_. The port is known only once Start()
// has read it from the server's output, so Start() comes before any request.
class ShareServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the path, so it is emptied both here and in TearDown().
        dir_ = fs::temp_directory_path() / ("quennet-share-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "root" / "sub");
        fs::create_directories(dir_ / "logs");
        // The unnamed stream is closed at the end of the statement, so the content is written out
        // before a server can read it.
        std::ofstream(dir_ / "root" / "a.txt") << "alpha";
        std::ofstream(dir_ / "outside.txt") << "secret";
    }
    void TearDown() override {
        // The process goes first, because its logs lie in the folder removed next.
        server_.reset();
        fs::remove_all(dir_);
    }
    void Start(std::vector<std::string> extra = {}) {
        // Port 0 lets the system pick a free port, so the real number has to be read back from the
        // output.
        std::vector<std::string> command{QUENNET_SHARE_SERVER, "--root", (dir_ / "root").string(), "--port", "0"};
        command.insert(command.end(), extra.begin(), extra.end());
        server_ = std::make_unique<Process>(command, dir_ / "logs");
        // Looks up to 500 times, 10 ms apart, so about 5 s plus the time the looks take. The
        // pattern ends in a newline so that a half-written line cannot match: "1234" of "12345"
        // would be the wrong port.
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            std::smatch m;
            const std::string out = server_->out();
            if (std::regex_search(out, m, std::regex("base address: http://127\\.0\\.0\\.1:([0-9]+)\n")))
                port_ = std::stoi(m[1]);
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_NE(port_, 0) << server_->err();
    }
    // Each call uses a client and connection of its own. Without an answer the result is empty, so
    // callers check it before they use -> on it.
    httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(10, 0);
        return client.Get(path.c_str(), headers);
    }
    // The id the listing of the top folder gives a name.
    std::string IdOf(const std::string& name) {
        const auto res = Get("/items/CBF29CE484222325!733");
        std::smatch m;
        // The name becomes part of the pattern as it is: a "." matches any character, and a name
        // with "&" would have to be given as the XML spells it. The id must stand directly before
        // the name, with only white space between the elements.
        const std::regex item("<ResourceID>([^<]*)</ResourceID>\\s*<RelationshipName>" + name + "</RelationshipName>");
        return res && std::regex_search(res->body, m, item) ? m[1].str() : std::string();
    }

    fs::path dir_;
    std::unique_ptr<Process> server_;
    // 0 means not known yet, which is what keeps the loop in Start() going.
    int port_ = 0;
};

TEST_F(ShareServerTest, ServesOnlyWhatLiesBelowTheRoot) {
    std::ofstream(dir_ / "root" / "passwd.txt") << "a plain file, for now";
    std::ofstream(dir_ / "root" / "sub" / "in.txt") << "inside";
    Start();
    // The id is fetched while the file is still a plain one. Once it is a link out of the tree the
    // listing lacks it, IdOf() would return "", and the request below would not test serving at
    // all.
    const std::string id = IdOf("passwd.txt");
    ASSERT_FALSE(id.empty());
    // Replaced by a link to a file outside the tree: neither listed nor served.
    fs::remove(dir_ / "root" / "passwd.txt");
    fs::create_symlink(dir_ / "outside.txt", dir_ / "root" / "passwd.txt");
    fs::create_symlink(dir_ / "root" / "sub" / "in.txt", dir_ / "root" / "inner-link.txt");
    const auto listing = Get("/items/CBF29CE484222325!733");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->body.find("passwd.txt"), std::string::npos);
    EXPECT_NE(listing->body.find("inner-link.txt"), std::string::npos);  // a link within the tree is fine
    const auto secret = Get("/items/" + id);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->status, 404);
    // "secret" is the content of outside.txt, so even a 404 must not carry it.
    EXPECT_EQ(secret->body.find("secret"), std::string::npos);
    const auto inner = Get("/items/" + IdOf("inner-link.txt"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->body, "inside");
}

TEST_F(ShareServerTest, PrintsTheCommandsThatOpenItsFolder) {
    Start();
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    // Start() returns as soon as the address line is there; the lines after it may still be on
    // their way.
    for (int i = 0; i < 500 && server_->out().find("quennet-cli") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    const std::string out = server_->out();
    EXPECT_NE(out.find("quennet --service " + base + " --resid 'CBF29CE484222325!733'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("quennet-cli --service " + base + " list 'CBF29CE484222325!733'\n"), std::string::npos) << out;
    // Only what opens as printed: the folder's address alone would send a
    // Quennet started without --service to the build's service, not here.
    EXPECT_EQ(out, "base address: " + base + "\nresid: CBF29CE484222325!733\n"
                   "open it in the window: quennet --service " + base + " --resid 'CBF29CE484222325!733'\n"
                   "or in the terminal:    quennet-cli --service " + base + " list 'CBF29CE484222325!733'\n");
    // The terminal's command, as a shell reads it, lists the folder.
    fs::create_directories(dir_ / "cli");
    // The id is an argument of its own here, so it goes without the quotes that the printed
    // command has for the shell. XDG_RUNTIME_DIR points into the test folder to keep the command
    // away from that of the user's session.
    Process cli({QUENNET_CLI, "--service", base, "list", "CBF29CE484222325!733"}, dir_ / "cli",
                {"XDG_RUNTIME_DIR=" + (dir_ / "cli").string()});
    EXPECT_EQ(cli.Wait(), 0) << cli.err();
    EXPECT_NE(cli.out().find("a.txt"), std::string::npos) << cli.out();
}

TEST_F(ShareServerTest, NamesThatAreNotCleanTextAreLeftOut) {
    // In turn: a control character, a byte that UTF-8 never uses, an overlong encoding of "/", and
    // a tab.
    for (const char* name : {"ctl\x01name.txt", "bad\xff.txt", "over\xc0\xaflong.txt", "tab\there.txt"})
        std::ofstream(dir_ / "root" / name) << "x";
    // The literal is split because a hex escape takes every hex digit that follows: "\x9fe" would
    // be read as one number.
    std::ofstream(dir_ / "root" / "Gr\xc3\xbc\xc3\x9f" "e & <more>.txt") << "x";
    Start();
    const auto listing = Get("/items/CBF29CE484222325!733");
    ASSERT_TRUE(listing);
    // The bytes are taken as unsigned, since the UTF-8 bytes of the listed name would be negative
    // as signed char: 0xC3 is 195 here, not -61. This check also catches the names with 0x01 and
    // the tab, which are not searched for below.
    for (unsigned char c : listing->body) EXPECT_TRUE(c >= 0x20 || c == '\n') << static_cast<int>(c);
    EXPECT_EQ(listing->body.find("bad"), std::string::npos);
    EXPECT_EQ(listing->body.find("over"), std::string::npos);
    EXPECT_NE(listing->body.find("Gr\xc3\xbc\xc3\x9f" "e &amp; &lt;more&gt;.txt"), std::string::npos);
}

TEST_F(ShareServerTest, DelayedAnswersComeLateButWhole) {
    // A distant server, for benchmarks of many small files: every answer is late.
    Start({"--delay", "300"});
    // One path that exists and one that does not, so that an error answer is shown to be delayed
    // too.
    for (const std::string path : {"/items/CBF29CE484222325!733", "/items/none"}) {
        const auto started = std::chrono::steady_clock::now();
        const auto res = Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms) << path;
        EXPECT_EQ(res->status, path == "/items/none" ? 404 : 200);
    }
    EXPECT_EQ(Get("/items/" + IdOf("a.txt"))->body, "alpha");
}

TEST_F(ShareServerTest, RangesAndValidators) {
    // Replaces "alpha" with ten different digits, so that a body shows which bytes were sent.
    std::ofstream(dir_ / "root" / "a.txt") << "0123456789";
    Start();
    const std::string path = "/items/" + IdOf("a.txt");
    const auto whole = Get(path);
    ASSERT_TRUE(whole);
    const std::string etag = whole->get_header_value("ETag");
    const std::string modified = whole->get_header_value("Last-Modified");
    EXPECT_FALSE(etag.empty());
    EXPECT_FALSE(modified.empty());
    // Both ends of a range count, so 2-4 gives the three bytes "234". The last valid offset is 9,
    // so 10- is refused with 416. An If-Range that does not match makes the server ignore the
    // range and send the whole file with 200.
    const struct {
        const char* what;
        httplib::Headers headers;
        int status;
        std::string body;
    } cases[] = {
        {"open range", {{"Range", "bytes=4-"}}, 206, "456789"},
        {"closed range", {{"Range", "bytes=2-4"}}, 206, "234"},
        {"matching etag", {{"Range", "bytes=8-"}, {"If-Range", etag}}, 206, "89"},
        {"matching date", {{"Range", "bytes=8-"}, {"If-Range", modified}}, 206, "89"},
        {"changed file", {{"Range", "bytes=8-"}, {"If-Range", "\"other\""}}, 200, "0123456789"},
        {"past the end", {{"Range", "bytes=10-"}}, 416, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto res = Get(path, c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
    }
}

// Sends `bytes` on a new connection and returns all that comes back until
// the server closes it (or 10 s pass).
std::string Exchange(int port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a SIGPIPE that
    // would end the test program. If connecting or sending fails, the answer stays "".
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char chunk[4096];
        // Ends on 0, when the server closed, or on -1, after an error or 10 s without data. What
        // came until then is kept.
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Raw requests as an HTTP conformance tester sends them: every request is
// framed beyond doubt or refused, so no body is ever read as a request.
TEST_F(ShareServerTest, FramesRequestsAsHttp11Demands) {
    Start({"--log"});
    const std::string file = "/items/" + IdOf("a.txt");
    // A good request appended to most cases on the same connection. It shows whether the server
    // read on after the first one, and its "Connection: close" ends the exchange without waiting
    // for the timeout.
    const std::string next = "GET " + file + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const struct {
        const char* what;
        std::string request;
        std::string firstStatus;
        // 1 when the connection must end with the first answer, 2 when `next` must be answered as
        // well. With two lengths, for example, a server that took the 0 would go on to read
        // "helloGET" as a method.
        size_t answers;
    } cases[] = {
        {"two different lengths", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 0\r\n\r\nhello" + next,
         "HTTP/1.1 400 ", 1},
        {"a chunked body", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next,
         "HTTP/1.1 400 ", 1},
        {"a length that is no number", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: +0\r\n\r\n" + next,
         "HTTP/1.1 400 ", 1},
        {"no Host", "GET " + file + " HTTP/1.1\r\n\r\n" + next, "HTTP/1.1 400 ", 1},
        {"two Hosts", "GET " + file + " HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + next, "HTTP/1.1 400 ", 1},
        {"a blank before the colon", "GET " + file + " HTTP/1.1\r\nHost : h\r\n\r\n" + next, "HTTP/1.1 400 ", 1},
        {"HTTP/1.0 needs no Host", "GET " + file + " HTTP/1.0\r\n\r\n", "HTTP/1.1 200 ", 1},
        {"close among other tokens", "GET " + file + " HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Close\r\n\r\n" + next,
         "HTTP/1.1 200 ", 1},
        {"the same length twice", "GET " + file + " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n" + next,
         "HTTP/1.1 200 ", 2},
        {"bare LF line ends", "GET " + file + " HTTP/1.1\nHost: h\nConnection: close\n\n", "HTTP/1.1 200 ", 1},
        {"HTTP/1.0 keep-alive among other tokens",
         "GET " + file + " HTTP/1.0\r\nConnection: foo, Keep-Alive\r\n\r\n" + next, "HTTP/1.1 200 ", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = Exchange(port_, c.request);
        // rfind with position 0 looks only at the start, so the very first status line must match.
        EXPECT_EQ(answer.rfind(c.firstStatus, 0), 0u) << answer;
        EXPECT_EQ(Count(answer, "HTTP/1.1 "), c.answers) << answer;
        // Refused requests must carry a Date as well, hence the same count as for the status
        // lines.
        EXPECT_EQ(Count(answer, "\r\nDate: "), c.answers) << answer;
    }
    // Nothing sent after a refused head was taken for a method.
    EXPECT_EQ(server_->err().find("hello"), std::string::npos) << server_->err();
    const auto res = Get(file);
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->has_header("Date"));
    std::tm date{};
    // strptime returns null when the text does not fit the format, so this checks the form of the
    // date, not its value.
    EXPECT_NE(strptime(res->get_header_value("Date").c_str(), "%a, %d %b %Y %H:%M:%S GMT", &date), nullptr);
}

// Opens a connection that sends a request head one line at a time, a line
// every 500 ms, never finishing it.
class SlowClient {
public:
    explicit SlowClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The system can complete a connection before the server accepts it, so being connected
        // does not yet mean being served.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (connected_) ::send(fd_, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    }
    ~SlowClient() { ::close(fd_); }
    // One more header line; false once the server has closed the connection.
    bool Trickle() { return ::send(fd_, "X-Slow: yes\r\n", 13, MSG_NOSIGNAL) == 13 && Open(); }
    bool Open() {
        char byte;
        // Peeks without waiting and leaves the byte in place, so asking again gives the same
        // result. Only "nothing to read yet" counts as open: 0 means the server closed, and a byte
        // means it has already answered.
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    bool connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST_F(ShareServerTest, SlowClientsNeitherBlockOthersNorStayForever) {
    Start();
    // Held by pointer because a copy of a SlowClient would share its descriptor, and the
    // destructor of one would close it for the other.
    std::vector<std::unique_ptr<SlowClient>> slow;
    for (int i = 0; i < 50; ++i) {
        slow.push_back(std::make_unique<SlowClient>(port_));
        ASSERT_TRUE(slow.back()->connected());
    }
    // While fifty heads trickle in, others are served.
    for (int i = 0; i < 3; ++i) {
        // The result does not matter yet; this only keeps the heads growing while normal requests
        // are made.
        for (auto& c : slow) c->Trickle();
        const auto res = Get("/items/" + IdOf("a.txt"));
        ASSERT_TRUE(res) << "a normal request was not answered";
        EXPECT_EQ(res->body, "alpha");
        std::this_thread::sleep_for(500ms);
    }
    // A head that takes too long is cut off, however steadily it trickles.
    bool anyOpen = true;
    // At most 60 rounds with 500 ms pauses, about 30 s, ending early after a round in which no
    // connection was open.
    for (int i = 0; i < 60 && anyOpen; ++i) {
        anyOpen = false;
        // Trickle() stands before the || so that it runs for every client. The other way round,
        // the first open one would keep the rest from sending, and they would be idle rather than
        // slow.
        for (auto& c : slow) anyOpen = c->Trickle() || anyOpen;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_FALSE(anyOpen) << "slow request heads were kept for 30 seconds";
}

}  // namespace
