// WebDAV servers of WebServers.h that answer in ways of their own: chezdav
// and Tomcat's WebdavServlet.
#include "ServerTools.h"
#include "WebServers.h"

namespace quennet::test {
namespace fs = std::filesystem;
using namespace detail;

// ---------------------------------------------------------------- chezdav

ChezdavServer::ChezdavServer(const fs::path& root) : ServerProcess("chezdav") {
    if (dir_.empty()) return;
    const std::string chezdav = Program({"/usr/bin/chezdav"}, "chezdav");
    if (chezdav.empty()) return;
    accessLog_ = dir_ / "stderr.txt";
    errorLog_ = dir_ / "stderr.txt";
    // The command comes from a callback, so port_ is read when the callback runs. The lambda holds
    // its locals by reference and must not outlive the constructor.
    StartOnFreePort("chezdav", [&]() -> std::vector<std::string> {
        return {chezdav, "--local", "--no-mdns", "--readonly", "--verbose", "--port", std::to_string(port_), "--path",
                root.string()};
    }, {}, {});
}

// ---------------------------------------------------------------- Tomcat

TomcatServer::TomcatServer(const fs::path& root, Mapping mapping) : ServerProcess("tomcat") {
    if (dir_.empty()) return;
    const std::string java = Program({"/usr/bin/java"}, "default-jre-headless");
    if (java.empty()) return;
    const std::string home = "/usr/share/tomcat10";
    // The jar is looked up as a sign that Tomcat is installed; the class path below is built from
    // home again.
    if (Program({"/usr/share/tomcat10/bin/bootstrap.jar"}, "tomcat10").empty()) return;
    // Configure() has the access log valve write this very file: directory logs, prefix access,
    // suffix .log, and no date in the name because rotatable is false.
    accessLog_ = dir_ / "logs" / "access.log";
    errorLog_ = dir_ / "stderr.txt";
    StartOnFreePort("tomcat", [&]() -> std::vector<std::string> {
        // The port is part of server.xml, so the configuration is written anew on each call; an
        // empty command reports that this failed.
        if (!Configure(root, mapping)) return {};
        // catalina.home is the installed Tomcat with its jars, catalina.base the private folder,
        // from which conf/server.xml is read.
        return {java, "-Dcatalina.home=" + home, "-Dcatalina.base=" + dir_.string(),
                "-Djava.io.tmpdir=" + (dir_ / "temp").string(), "-cp",
                home + "/bin/bootstrap.jar:" + home + "/bin/tomcat-juli.jar", "org.apache.catalina.startup.Bootstrap",
                "start"};
    }, {}, {});
}

bool TomcatServer::Configure(const fs::path& root, Mapping mapping) {
    std::error_code ec;
    for (const char* sub : {"conf", "logs", "temp", "work", "apps"}) fs::create_directories(dir_ / sub, ec);
    // No shutdown port: the process is ended by its signal. The connector binds
    // only once the servlet is deployed, so that a port that answers serves it.
    const std::string server =
        "<Server port=\"-1\" shutdown=\"SHUTDOWN\">\n"
        " <Service name=\"Catalina\">\n"
        "  <Connector address=\"127.0.0.1\" port=\"" + std::to_string(port_) +
        "\" protocol=\"HTTP/1.1\" bindOnInit=\"false\"/>\n"
        "  <Engine name=\"Catalina\" defaultHost=\"localhost\">\n"
        "   <Host name=\"localhost\" appBase=\"" + (dir_ / "apps").string() +
        "\" autoDeploy=\"false\" deployOnStartup=\"false\" unpackWARs=\"false\">\n"
        "    <Valve className=\"org.apache.catalina.valves.AccessLogValve\" directory=\"" + (dir_ / "logs").string() +
        "\" prefix=\"access\" suffix=\".log\" rotatable=\"false\" buffered=\"false\""
        " pattern=\"%h &quot;%r&quot; %s %b %{Depth}i\"/>\n"
        "    <Context path=\"\" docBase=\"" + root.string() + "\" altDDName=\"" + (dir_ / "conf" / "webdav.xml").string() +
        "\" reloadable=\"false\">\n"
        "     <JarScanner scanClassPath=\"false\" scanManifest=\"false\"/>\n"
        "    </Context>\n"
        "   </Host>\n"
        "  </Engine>\n"
        " </Service>\n"
        "</Server>\n";
    const std::string pattern = mapping == Mapping::kMappedAtRoot ? "/" : "/*";
    // docBase is the served folder itself, so the descriptor lies in conf and altDDName points to
    // it, which keeps a WEB-INF out of the folder under test. Without a readonly parameter
    // WebdavServlet keeps its default and refuses writes.
    const std::string webdav =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<web-app xmlns=\"https://jakarta.ee/xml/ns/jakartaee\" version=\"6.0\" metadata-complete=\"true\">\n"
        " <servlet>\n"
        "  <servlet-name>webdav</servlet-name>\n"
        "  <servlet-class>org.apache.catalina.servlets.WebdavServlet</servlet-class>\n"
        "  <init-param><param-name>listings</param-name><param-value>true</param-value></init-param>\n"
        " </servlet>\n"
        " <servlet-mapping><servlet-name>webdav</servlet-name><url-pattern>" + pattern +
        "</url-pattern></servlet-mapping>\n"
        "</web-app>\n";
    return WriteConfig("conf/server.xml", server) && WriteConfig("conf/webdav.xml", webdav);
}

}  // namespace quennet::test
