// A client process of the engine for tests, driven line by line on standard input:
//
//   engine_test_client ROOT   (the persistent state, the message-port folder and the spool below ROOT)
// Commands (each answers one line; failure reports are printed as they are made, as
// "report CODE SEVERITY WHERE DOMAIN MESSAGE-OR-NUMBER"):
//   clock              put dispatch on its manual clock                         -> ok
//   copy               Engine::copyConnection(), kept as the engine in use       -> connection | null
//   again              another copyConnection(), compared with the engine in use -> same COUNT | other
//                      (COUNT: the references the instance then holds)
//   remote             a new EngineRemoteImpl, kept as the engine in use         -> ok
//   connected          isConnected() of the engine in use                        -> yes | no
//   send1 NAME         sendSubmission of the submission NAME (made on first use; its serialized form
//                      is written to ROOT/NAME.expected, its "uuid" to ROOT/NAME.uuid) -> sent | LogicError
//                      TEXT
//   send2 NAME         sendSubmissionID of the submission NAME                   -> true | false | LogicError
//   TEXT empty NAME         makes NAME a submission without submission data           -> ok threads N M N
//   threads each sending M new submissions at once          -> done next [N]           waits until N (default
//   1) delayed items are scheduled after the last one
//                      advanced to; the earliest of them                         -> due +SECONDS | none
//   advance            advances the clock to the item the last "next" gave       -> ok
//   pending            whether a delayed item is scheduled after the last one advanced to
//                                                                                -> due +SECONDS | none
//   quit
#include "PeerSubmission.h"

#include <QenSubmission/Engine.h>
#include <QenSubmission/EngineRemoteImpl.h>
#include <QenSubmission/StatePaths.h>

#include <CoreFoundation/CFMessagePort.h>
#include <QenBase/QenErrReporting.h>
#include <QenBase/QenException.h>
#include <QenBase/ZSharedObject.h>
#include <dispatch/test_clock.h>

#include "CFTestSupport.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine_peers::PeerSubmission;

std::mutex outputLock;

void say(const std::string& line) {
    std::lock_guard<std::mutex> guard(outputLock);
    std::cout << line << std::endl;
}

void printReport(const QenErrReport& report) {
    for (const QenErrFailureItem& failure : report.failures) {
        std::ostringstream line;
        line << "report " << report.codeText << " " << report.severity << " " << failure.where << " "
             << (failure.hasDomain ? failure.domain : "-") << " ";
        if (failure.kind == QenErrFailureItem::kInt)
            line << failure.number;
        else
            line << failure.message;
        say(line.str());
    }
}

struct Client {
    std::string root;
    boost::intrusive_ptr<QenSubSDK::Engine> engine;
    std::map<std::string, boost::intrusive_ptr<QenSubSDK::Submission>> submissions;
    dispatch_time_t clockStart = 0, lastDue = 0, nextDue = 0;

    QenSubSDK::Submission* submission(const std::string& name, bool withData = true) {
        auto& held = submissions[name];
        if (held == nullptr) {
            held.reset(new PeerSubmission(64, withData), false);
            std::ofstream(root + "/" + name + ".uuid")
                << qensub_test::text(held->getProperty(QenSubSDK::kQenSubSDKSubmissionUniqueIDKey));
            qensub_test::Held<CFDataRef> serialized(static_cast<CFDataRef>(held->copySerializedData(true)));
            if (serialized != nullptr)
                std::ofstream(root + "/" + name + ".expected", std::ios::binary)
                    .write(reinterpret_cast<const char*>(CFDataGetBytePtr(serialized.get())),
                           CFDataGetLength(serialized.get()));
        }
        return held.get();
    }

    std::string due(dispatch_time_t when) const {
        return when == 0 ? "none" : "due +" + std::to_string((when - clockStart) / NSEC_PER_SEC);
    }

    std::string run(const std::string& command, std::istringstream& arguments) {
        if (command == "clock") {
            dispatch_test_clock_start();
            clockStart = lastDue = dispatch_test_clock_now();
            return "ok";
        }
        if (command == "copy") {
            engine.reset(QenSubSDK::Engine::copyConnection(), false);
            return engine != nullptr ? "connection" : "null";
        }
        if (command == "again") {
            boost::intrusive_ptr<QenSubSDK::Engine> another(QenSubSDK::Engine::copyConnection(), false);
            if (another == nullptr || another != engine) return "other";
            return "same " + std::to_string(another->GetRefCount());
        }
        if (command == "remote") {
            engine.reset(new QenSubSDK::EngineRemoteImpl(), false);
            return "ok";
        }
        if (engine == nullptr && (command == "connected" || command == "send1" || command == "send2"))
            return "no engine";
        if (command == "connected") return engine->isConnected() ? "yes" : "no";
        std::string name;
        arguments >> name;
        try {
            if (command == "send1") {
                engine->sendSubmission(submission(name));
                return "sent";
            }
            if (command == "send2") return engine->sendSubmissionID(submission(name)) ? "true" : "false";
        } catch (const QenException::LogicError& error) {
            return std::string("LogicError ") + error.what();
        }
        if (command == "empty") {
            submission(name, false);
            return "ok";
        }
        if (command == "threads") {
            int threads = 0, each = 0;
            std::istringstream(name) >> threads;
            arguments >> each;
            std::vector<std::thread> senders;
            for (int t = 0; t < threads; ++t)
                senders.emplace_back([this, each] {
                    for (int i = 0; i < each; ++i) {
                        boost::intrusive_ptr<QenSubSDK::Submission> fresh(new PeerSubmission(64), false);
                        engine->sendSubmission(fresh.get());
                    }
                });
            for (std::thread& sender : senders)
                sender.join();
            return "done";
        }
        if (command == "next") {
            size_t count = 1;
            std::istringstream(name) >> count;
            nextDue = dispatch_test_clock_wait_for_items(lastDue, count, 30 * NSEC_PER_SEC);
            return due(nextDue);
        }
        if (command == "advance") {
            if (nextDue <= lastDue) return "nothing to advance to";
            dispatch_test_clock_advance(nextDue - dispatch_test_clock_now());
            lastDue = nextDue;
            return "ok";
        }
        if (command == "pending") return due(dispatch_test_clock_wait_for_items(lastDue, 1, 0));
        return "unknown command " + command;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine_test_client ROOT\n");
        return 2;
    }
    Client client;
    client.root = argv[1];
    QenSubSDK::SetPersistentStateRoot(client.root.c_str()); // the message-port folder and the spool too
    QenErrReportingSetSink(printReport);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream arguments(line);
        std::string command;
        arguments >> command;
        if (command == "quit") break;
        say(client.run(command, arguments));
    }
    return 0;
}
