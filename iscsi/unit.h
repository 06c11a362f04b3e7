// One configured iSCSI logical unit: its session (connect, identify, lose
// and reconnect) and the requests addressed to it. Every member runs under
// the plug-in's lock; libiscsi callbacks arrive inside Service() and
// Withdraw(), under the same lock.
#pragma once

#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "iscsi/config.h"
#include "iscsi/request.h"

struct iscsi_context;
struct scsi_task;

namespace vorlane::iscsi {

using Clock = std::chrono::steady_clock;

class Unit {
  public:
    Unit(std::string url, const Settings& settings);
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // The URL as shown to the user (no credentials).
    const std::string& Name() const { return display_; }
    // False when the URL could not be parsed or the unit is known not to be an MMC device.
    bool MaybeDrive() const { return valid_ && !notMmc_; }

    void Enqueue(Request* r);
    // Withdraws the request of this record: true when it was ours. The record
    // is not touched after this returns.
    bool Withdraw(aspi::CommandBlock* block);

    // Moves the session on (connect, time limits, lost connection) and hands
    // waiting requests to the target.
    void Tick(Clock::time_point now);
    // Descriptor and events to poll; fd -1 when there is nothing to wait for.
    int Fd() const;
    short Events() const;
    void Service(short revents);
    // Ends every request (the plug-in is going away).
    void Shutdown();

  private:
    enum class State { Idle, Connecting, Identifying, Ready, Resting };

    static void ConnectDone(iscsi_context* ctx, int status, void* data, void* self);
    static void IdentifyDone(iscsi_context* ctx, int status, void* data, void* self);
    static void CommandDone(iscsi_context* ctx, int status, void* data, void* req);

    void StartConnect(Clock::time_point now);
    void Submit(Request* r);
    void FailWaiting(const Outcome& o);
    // Ends the session: every request fails with o, the context goes away and
    // no new connection is tried before the rest time has passed.
    void Drop(uint8_t haStat, const std::string& why, Clock::time_point now);
    void Note(const std::string& text) const;

    std::string display_;
    bool valid_ = false;
    bool notMmc_ = false;
    std::string portal_, target_, user_, password_;
    int lun_ = 0;
    std::string initiator_;

    State state_ = State::Idle;
    iscsi_context* ctx_ = nullptr;
    Clock::time_point deadline_{};  // connect/identify limit, or end of the rest
    Clock::time_point lostSince_{};
    bool lost_ = false;
    bool dropping_ = false;
    bool connectFailed_ = false;
    bool everConnected_ = false;
    bool quiet_ = false;  // the current failure has been reported
    std::string failure_;
    std::deque<Request*> waiting_;
    std::vector<Request*> inflight_;
    std::set<scsi_task*> graveyard_;  // tasks to free once the dropped context is gone
};

}  // namespace vorlane::iscsi
