// SpoolIntake: takes in the submissions that clients left in the spool folder while no engine served
// the port: all of them at start, then each one as it is renamed into place (inotify).
//
// A file is taken when it is a regular file with one link, named by a canonical "uuid", no larger than
// the message limit, and owned by a user the sender check allows; its bytes go to the intake as
// message 1 would. It is removed once the intake has stored it in the queue (or dropped it on purpose),
// and kept for another attempt (a few seconds later) when the queue could not store it. A file of a
// refused owner is counted as a refused sender and removed; so is one that is not a spool file at all.
// Temporary files of clients (names starting with '.') are left to their writers; at start, those
// untouched for an hour are removed (their writers died). When senders must be
// signed, the spool is left alone (a file does not show which program wrote it).
//
// Threads: the run loop's thread. Errors: logged; none thrown.
#pragma once

#include "Intake.h"
#include "SenderCheck.h"

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace qensub_engine {

class SpoolIntake {
public:
    SpoolIntake(Intake& intake, const SenderCheck& senders, std::string folder, std::size_t maxMessageSize);
    ~SpoolIntake();
    SpoolIntake(const SpoolIntake&) = delete;
    SpoolIntake& operator=(const SpoolIntake&) = delete;

    // Watches the folder on the run loop and takes in what is there; false when it cannot watch it.
    bool start(CFRunLoopRef runLoop);
    // Takes in every spool file there is now.
    void takeAll();

private:
    static void changed(CFFileDescriptorRef descriptor, CFOptionFlags, void* info);
    static void retry(CFRunLoopTimerRef, void* info);
    // False when the file stays for another attempt.
    bool take(const char* name);
    void scheduleRetry();
    void removeAbandoned();

    Intake& _intake;
    const SenderCheck& _senders;
    std::string _folder;
    std::size_t _maxMessageSize;
    int _folderFD = -1;
    CFFileDescriptorRef _watch = nullptr;
    CFRunLoopSourceRef _source = nullptr;
    CFRunLoopTimerRef _retry = nullptr;
    CFRunLoopRef _runLoop = nullptr;
};

} // namespace qensub_engine
