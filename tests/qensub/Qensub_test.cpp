// The qensub command, driven as a user drives it: its main paths, its errors and its exit codes.
#include "KindsTestSupport.h"
#include "Servers.h"
#include "SigningSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using qensub_test::runCommand;

std::string qensub() {
    return qensub_test::buildFolder() + "/tools/qensub";
}

class QensubTest : public ::testing::Test {
protected:
    // qensub --root ROOT <arguments>, its standard error kept; the exit status.
    int run(const std::string& arguments, std::string* output = nullptr) {
        return runCommand(qensub() + " --root '" + _root.path() + "' " + arguments + " 2> '" +
                              _root.file("stderr") + "'",
                          output);
    }
    std::string errors() const { return qensub_test::readFile(_root.file("stderr")); }

    qensub_test::TemporaryFolder _root;
};

TEST_F(QensubTest, InspectShowsWhatBuildStoredAsJSON) {
    ASSERT_EQ(run("build detection --product 'Prod uct' --component Comp --set X-Scan-Technology=scan "
                  "--set 9=7.1 --set X-Date-Detected:date=2027-01-05T10:00:00Z --set "
                  "X-Sample-Checksum:data=@/dev/null "
                  "--server http://127.0.0.1:9/dis -o " +
                  _root.file("d.bplist")),
              0)
        << errors();
    // Python's json reads the output back.
    std::string output;
    ASSERT_EQ(
        run("inspect --json " + _root.file("d.bplist") +
                " | python3 -c \"import json,sys; v=json.load(sys.stdin); p=v['properties']; d=v['data'];"
                " print(v['binding']); print(p['product'], p['component'], p['completeUrl']);"
                " print(d['X-Scan-Technology'], d['X-Scan-Engine-Version'], d['X-Date-Detected'], "
                "repr(d['X-Sample-Checksum']))\"",
            &output),
        0)
        << errors();
    EXPECT_EQ(output, "DIS_Ping_{DE95C124-EAC6-4320-90F3-BEDD2F026AA5}/Prod uct/Comp\n"
                      "Prod uct Comp http://127.0.0.1:9/dis\n"
                      "scan 7.1 2027-01-05T10:00:00Z ''\n");

    output.clear();
    ASSERT_EQ(run("inspect --xml - < " + _root.file("d.bplist"), &output), 0);
    EXPECT_NE(output.find("<key>SubmissionData</key>"), std::string::npos);
    output.clear();
    ASSERT_EQ(run("inspect " + _root.file("d.bplist"), &output), 0);
    EXPECT_NE(output.find("binding: \"DIS_Ping_"), std::string::npos);
}

TEST_F(QensubTest, ErrorsAndExitCodes) {
    struct Case {
        const char* arguments;
        int status;
        const char* message;
    } cases[] = {
        {"build", 2, "build what?"},
        {"build parcel -o x", 2, "unknown kind 'parcel'"},
        {"build detection --component C -o x", 2, "needs --product and --component"},
        {"build sample --product P --component C --set X-No-Such-Header=1 -o x", 2, "X-Scan-Technology"},
        {"build sample --product P --component C --set 20=1 -o x", 2, "names no DataKey"},
        {"build sample --product P --component C --set X-Scan-Technology:int=abc -o x", 2, "not a int value"},
        {"build statping --product P -o x", 2, "takes no --product"},
        {"build statping -o x", 2, "needs --set module=NAME"},
        {"build sample --product P --component C --control-file /no/such.xml -o x", 1,
         "cannot read the control file /no/such.xml: No such file or directory"},
        {"inspect /no/such/file", 1, "cannot read /no/such/file"},
        {"inspect /etc/hostname", 1, "not a serialized submission"},
        {"send", 2, "no files given"},
        {"send /no/such/file", 1, "cannot read /no/such/file: No such file or directory"},
        {"status", 1, "no engine queue"},
        {"status 12345678-9abc-def0-1234-56789ABCDEF0", 1, "no engine queue"},
        {"status 12345678-9abc-def0-1234", 2, "is not a uuid"},
        {"status 12345678-9abc-def0-1234-56789ABCDEF0 --json extra", 2, "unexpected argument 'extra'"},
        {"frobnicate", 2, "unknown command 'frobnicate'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(run(c.arguments), c.status);
        EXPECT_NE(errors().find(c.message), std::string::npos) << errors();
    }
    std::string output;
    EXPECT_EQ(run("build --help", &output), 0);
    EXPECT_NE(output.find("usage: qensub build"), std::string::npos);
}

// A control file of one entry per service, each with the servers given (XML text).
std::string controlFile(const std::string& disServers, const std::string& pingServers) {
    const std::string component = "<product product=\"P\"><component component=\"C\">";
    return "<controlSettings><scd scdVersion=\"1\" scdSequence=\"1\">"
           "<control type=\"DIS_Ping_{DE95C124-EAC6-4320-90F3-BEDD2F026AA5}\">" +
           component + disServers +
           "</component></product></control>"
           "<control type=\"StatPing{79B3F2EA-A8C0-4667-968C-F272BCB757CB}\"><product product=\"Macintosh\">"
           "<component component=\"QenSubSDK\">" +
           pingServers + "</component></product></control></scd></controlSettings>";
}

// What can never be delivered is refused when it is built, with a message naming the file, the entry
// and the value.
TEST_F(QensubTest, BuildRefusesReportsThatCanNeverBeDelivered) {
    const std::string good = "<server URI=\"/d\" port=\"40000\">127.0.0.1</server>";
    const struct {
        const char* name;
        std::string servers; // of both entries
        const char* kind;    // "detection" or "statping"
        const char* message; // nullptr: built
    } cases[] = {
        {"a port above 32767", good, "detection", nullptr},
        {"the same for a ping", good, "statping", nullptr},
        {"a placeholder port", "<server URI=\"/d\" port=\"@PORT@\">127.0.0.1</server>", "detection",
         "server 1 has the port \"@PORT@\", not a number from 1 to 65535"},
        {"a port out of range", good + "<server URI=\"/d\" port=\"70000\">h</server>", "statping",
         "server 2 has the port \"70000\", not a number from 1 to 65535"},
        {"port 0", "<server URI=\"/d\" port=\"0\">h</server>", "detection", "has the port \"0\""},
        {"no host", "<server URI=\"/d\" port=\"80\"></server>", "detection", "server 1 has no host name"},
        {"no URI", "<server port=\"80\">h</server>", "statping", "server 1 has no \"URI\""},
        {"no server", "", "detection", "the detection has no server"},
        {"two servers for a detection", good + good, "detection", "the detection has no server"},
        {"no server for a ping", "", "statping", "the statping has no server"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string file = _root.file("control.xml");
        kinds_test::writeFile(file, controlFile(each.servers, each.servers));
        const std::string kind = each.kind;
        const std::string arguments = kind == "statping" ? "build statping --set module=m"
                                                         : "build detection --product P --component C";
        const int status = run(arguments + " --control-file " + file + " -o " + _root.file("out"));
        if (each.message == nullptr) {
            EXPECT_EQ(status, 0) << errors();
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_NE(errors().find(each.message), std::string::npos) << errors();
        if (std::string(each.message).find("server ") == 0) {
            EXPECT_NE(errors().find(file + ": the entry "), std::string::npos) << errors();
        }
    }
}

TEST_F(QensubTest, StatPingTakesItsDefaultControlFileOrSaysWhereItGoes) {
    // No server from any source: the message names where the default control file goes.
    EXPECT_EQ(run("build statping --set module=m -o " + _root.file("p.bplist")), 1);
    const std::string silo = _root.path() + QENSUB_DATA_SILO_FOLDER "/Submissions/StatPing.xml";
    EXPECT_NE(errors().find("put the default control file at " + silo), std::string::npos) << errors();

    kinds_test::writeFile(silo,
                          controlFile("", "<server URI=\"/n/p\" port=\"8080\">stats.example.test</server>"));
    std::string output;
    ASSERT_EQ(run("build statping --set module=m -o " + _root.file("p.bplist")), 0) << errors();
    ASSERT_EQ(run("inspect --json " + _root.file("p.bplist") +
                      " | python3 -c \"import json,sys; p=json.load(sys.stdin)['properties'];"
                      " print(p['server'], p['port'], p['product'], p['component'])\"",
                  &output),
              0);
    EXPECT_EQ(output, "stats.example.test 8080 Macintosh QenSubSDK\n");
    // --server wins over the default file.
    output.clear();
    ASSERT_EQ(run("build statping --set module=m --server https://other.example.test/q -o " +
                  _root.file("p.bplist")),
              0)
        << errors();
    ASSERT_EQ(run("inspect --json " + _root.file("p.bplist") +
                      " | python3 -c \"import json,sys; p=json.load(sys.stdin)['properties'];"
                      " print(p['server'], p.get('port'), p['uri'])\"",
                  &output),
              0);
    EXPECT_EQ(output, "other.example.test None /q\n");
}

TEST_F(QensubTest, AUserWhoMayNotOpenTheSettingsStoreGetsAnErrorNotTheZeroGUID) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run qensub as another user";
    // The store as root made it, before any group could share it.
    const std::string store = _root.path() + QENSS_STORE_FOLDER;
    ASSERT_EQ(runCommand("mkdir -p '" + store + "' && chmod 0700 '" + store + "' && chmod -R a+rwX '" +
                         _root.path() + "' && chmod 0700 '" + store + "'"),
              0);
    const int status =
        runCommand("setpriv --reuid=nobody --regid=nogroup --clear-groups " + qensub() + " --root '" +
                   _root.path() + "' build detection --product P --component C --server http://h/d -o " +
                   _root.file("d.bplist") + " 2> '" + _root.file("stderr") + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors().find("no machine identity: the settings store " + store +
                            " cannot be used (Permission denied"),
              std::string::npos)
        << errors();
}

TEST_F(QensubTest, AnUnsignedCopyIsNotATrustedCaller) {
    ASSERT_EQ(run("build sample --product P --component C --server http://127.0.0.1:9/s -o " +
                  _root.file("s.bplist")),
              0)
        << errors();
    ASSERT_EQ(runCommand("cp " + qensub() + " " + _root.file("qensub-copy")), 0);
    EXPECT_EQ(runCommand(_root.file("qensub-copy") + " --root '" + _root.path() + "' send " +
                         _root.file("s.bplist") + " 2> " + _root.file("stderr")),
              1);
    EXPECT_NE(errors().find("not a trusted caller"), std::string::npos) << errors();
}

TEST_F(QensubTest, DirectSendOfABuiltFileReachesTheServer) {
    qensub_test::RecordingServer server;
    ASSERT_EQ(run("build detection --product P --component C --set X-Scan-Technology=direct --server " +
                  server.url("/direct") + " -o " + _root.file("d.bplist")),
              0)
        << errors();
    qensub_test::ServerAnswer busy;
    busy.status = 503;
    busy.retryAfter = "120";
    server.enqueue(busy);
    std::string output;
    EXPECT_EQ(run("send --direct " + _root.file("d.bplist"), &output), 1);
    // The recording server's reason phrase is "Answer".
    EXPECT_EQ(output, _root.file("d.bplist") + ": result 129 (503 Answer), retry after 120 s\n");
    output.clear();
    EXPECT_EQ(run("send --direct " + _root.file("d.bplist"), &output), 0) << errors();
    EXPECT_EQ(output, _root.file("d.bplist") + ": result 0 (200 Answer)\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/direct");
    EXPECT_EQ(requests[1].header("X-Scan-Technology"), "direct");
}

TEST_F(QensubTest, DirectSendNamesTheConnectionError) {
    // A port nothing listens on: the recording server's, after it stopped.
    std::string url;
    {
        qensub_test::RecordingServer gone;
        url = gone.url("/gone");
    }
    ASSERT_EQ(
        run("build detection --product P --component C --server " + url + " -o " + _root.file("d.bplist")), 0)
        << errors();
    std::string output;
    EXPECT_EQ(run("send --direct " + _root.file("d.bplist"), &output), 1);
    EXPECT_EQ(output, _root.file("d.bplist") + ": result 255 (connection refused)\n");
}

// qensub-engine --root ROOT, run in the background as long as the object lives.
class BackgroundEngine {
public:
    explicit BackgroundEngine(const std::string& root) : _root(root) {
        std::string pid;
        runCommand(qensub_test::buildFolder() + "/tools/qensub-engine/qensub-engine --root '" + root +
                       "' > /dev/null 2> '" + root + "/engine.log' & echo $!",
                   &pid);
        _pid = std::atoi(pid.c_str());
    }
    ~BackgroundEngine() {
        if (_pid > 0)
            runCommand("kill " + std::to_string(_pid) + "; while kill -0 " + std::to_string(_pid) +
                       " 2> /dev/null; do sleep 0.05; done");
    }
    // Waits until the engine's socket takes a connection; false after 20 seconds.
    bool serving() const {
        return runCommand("for i in $(seq 400); do python3 -c \"import socket,sys; "
                          "socket.socket(socket.AF_UNIX).connect(sys.argv[1])\" '" +
                          socketPath(_root) + "' 2> /dev/null && exit 0; sleep 0.05; done; exit 1") == 0;
    }

    static std::string socketPath(const std::string& root) {
        return root + QENSUB_MESSAGEPORT_FOLDER "/com.qenvale.subsdk.messageport";
    }
    // Waits until path exists; false after 20 seconds.
    static bool waitForFile(const std::string& path) {
        return runCommand("for i in $(seq 400); do [ -e '" + path +
                          "' ] && exit 0; sleep 0.05; done; exit 1") == 0;
    }

private:
    std::string _root;
    int _pid = -1;
};

std::string uuidIn(const std::string& file) {
    std::string uuid;
    runCommand(
        qensub() + " inspect --json " + file +
            " | python3 -c \"import json,sys; print(json.load(sys.stdin)['properties']['uuid'], end='')\"",
        &uuid);
    return uuid;
}

TEST_F(QensubTest, SendPrintsEachUUIDAsTheEngineConfirmsIt) {
    BackgroundEngine engine(_root.path());
    ASSERT_TRUE(engine.serving());
    for (const char* name : {"one.bplist", "two.bplist"})
        ASSERT_EQ(
            run(std::string("build sample --product P --component C --server http://127.0.0.1:9/s -o ") +
                _root.file(name)),
            0)
            << errors();
    std::string output;
    EXPECT_EQ(run("send " + _root.file("one.bplist") + " /no/such/file " + _root.file("two.bplist"), &output),
              1);
    EXPECT_EQ(output, _root.file("one.bplist") + ": " + uuidIn(_root.file("one.bplist")) + "\n" +
                          _root.file("two.bplist") + ": " + uuidIn(_root.file("two.bplist")) + "\n");
    EXPECT_NE(errors().find("cannot read /no/such/file"), std::string::npos) << errors();
}

TEST_F(QensubTest, ASenderTheEngineDoesNotAcceptIsToldSo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run qensub as another user";
    // The engine's socket (mode 0660) takes the group of its folder: nobody may connect, to be refused.
    const std::string folder = _root.path() + QENSUB_MESSAGEPORT_FOLDER;
    ASSERT_EQ(runCommand("chmod a+rX '" + _root.path() + "' && mkdir -p '" + folder + "' && chgrp nogroup '" +
                         folder + "' && chmod 2750 '" + folder + "'"),
              0);
    BackgroundEngine engine(_root.path());
    ASSERT_TRUE(engine.serving());
    ASSERT_EQ(run("build sample --product P --component C --server http://127.0.0.1:9/s -o " +
                  _root.file("s.bplist")),
              0)
        << errors();
    ASSERT_EQ(runCommand("chmod a+rX '" + _root.path() + "' '" + _root.file("s.bplist") + "'"), 0);
    EXPECT_EQ(runCommand("setpriv --reuid=nobody --regid=nogroup --clear-groups " + qensub() + " --root '" +
                         _root.path() + "' send " + _root.file("s.bplist") + " 2> '" + _root.file("stderr") +
                         "'"),
              1);
    EXPECT_NE(errors().find("not confirmed: the engine refused this sender"), std::string::npos) << errors();
}

// Each way of not reaching the engine is named. The cases that need another user run only as root.
TEST_F(QensubTest, SendNamesWhyTheEngineIsNotReached) {
    ASSERT_EQ(run("build sample --product P --component C --server http://127.0.0.1:9/s -o " +
                  _root.file("s.bplist")),
              0)
        << errors();
    const std::string folder = _root.path() + QENSUB_MESSAGEPORT_FOLDER;
    const std::string socket = BackgroundEngine::socketPath(_root.path());
    const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    const std::string python =
        "python3 -c \"import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]);";
    const struct {
        const char* name;
        bool asRoot;         // needs root to arrange
        std::string arrange; // a shell command
        std::string runAs;   // prefix of the qensub command
        std::string message;
    } cases[] = {
        {"no folder", false, "true", "", "no engine serves " + folder},
        {"a stale socket", false, "mkdir -p '" + folder + "' && " + python + "\" '" + socket + "'", "",
         "no engine serves " + socket + " (is qensub-engine running?)"},
        {"a folder that keeps this user out", true,
         "chmod -R a+rwX '" + _root.path() + "' && mkdir -p '" + folder + "' && chmod 0700 '" + folder + "'",
         asNobody, "the permissions of " + folder + " keep this user out (Permission denied)"},
        {"a server of a user that is not trusted", true,
         "chmod -R a+rwX '" + _root.path() + "' && mkdir -p '" + folder + "' && chmod 0777 '" + folder +
             "' && (" + asNobody + "/usr/bin/" + python +
             " s.listen(); open(sys.argv[1] + '.ready', 'w'); [s.accept() for _ in iter(int, 1)]\" '" +
             socket + "' > /dev/null 2>&1 & echo $! > '" + _root.file("server.pid") + "')",
         "", "runs as the user nobody, which is not trusted"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.asRoot && geteuid() != 0) continue;
        ASSERT_EQ(runCommand("rm -rf '" + folder + "' && " + each.arrange), 0);
        if (each.name == std::string("a server of a user that is not trusted")) {
            ASSERT_TRUE(BackgroundEngine::waitForFile(socket + ".ready"));
        }
        EXPECT_EQ(runCommand(each.runAs + qensub() + " --root '" + _root.path() + "' send " +
                             _root.file("s.bplist") + " 2> '" + _root.file("stderr") + "'"),
                  1);
        EXPECT_NE(errors().find(each.message), std::string::npos) << errors();
        const int pid = access(_root.file("server.pid").c_str(), F_OK) == 0
                            ? std::atoi(qensub_test::readFile(_root.file("server.pid")).c_str())
                            : 0;
        if (pid > 0) runCommand("kill " + std::to_string(pid) + " && rm '" + _root.file("server.pid") + "'");
    }
}

TEST_F(QensubTest, StatPingWithTwoServersKeepsTheList) {
    std::string output;
    ASSERT_EQ(run("build statping --standard --set module=m --set 'b=a b&c' --server http://127.0.0.1:8080/p "
                  "--server https://backup.example.test/q -o " +
                  _root.file("p.bplist")),
              0)
        << errors();
    ASSERT_EQ(run("inspect --json " + _root.file("p.bplist") +
                      " | python3 -c \"import json,sys; v=json.load(sys.stdin); s=v['properties']['servers'];"
                      " print([(e['server'], e.get('port'), e['proto'], e['uri']) for e in s]); "
                      "print(v['data']['b'])\"",
                  &output),
              0);
    EXPECT_EQ(output,
              "[('127.0.0.1', 8080, 'http', '/p'), ('backup.example.test', None, 'https', '/q')]\na b&c\n");
}

TEST_F(QensubTest, StatPingToAServerOnAHighPort) {
    std::unique_ptr<qensub_test::RecordingServer> server = qensub_test::recordingServerOnAHighPort();
    ASSERT_EQ(run("build statping --set module=m --server " + server->url("/high") + " -o " +
                  _root.file("p.bplist")),
              0)
        << errors();
    std::string output;
    EXPECT_EQ(run("send --direct " + _root.file("p.bplist"), &output), 0) << errors();
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/high");
    EXPECT_EQ(run("build statping --set module=m --server http://127.0.0.1:65536/p -o " + _root.file("x")),
              2);
    EXPECT_NE(errors().find("'http://127.0.0.1:65536/p' is not an http or https URL"), std::string::npos)
        << errors();
}

// The main job, quietly: all three reports reach the demo's collection server.
TEST(Demo, ShowsAllThreeReportsAtTheServer) {
    std::string output;
    ASSERT_EQ(
        runCommand(qensub_test::sourceDir() + "/scripts/demo.sh " + qensub_test::buildFolder() + " --quiet",
                   &output),
        0)
        << output;
    EXPECT_NE(output.find("POST /dis/detection\n"), std::string::npos) << output;
    EXPECT_NE(output.find("POST /dis/sample\n"), std::string::npos) << output;
    EXPECT_NE(output.find("GET /n/p\n"), std::string::npos) << output;
    EXPECT_NE(output.find("header X-Scan-Technology: demo-scanner"), std::string::npos) << output;
    EXPECT_NE(output.find("query  module = demo"), std::string::npos) << output;
}

} // namespace
