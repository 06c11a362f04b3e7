/*
 * Drives one logical unit's libiscsi session through a state machine and routes requests through
 * it. Tick advances the state. Idle starts a connection when requests wait. Connecting and
 * Identifying go to Drop on failure or timeout. Ready submits waiting requests and watches for a
 * lost login. Resting fails requests until its time runs out. Callbacks only set flags that the
 * next Tick acts on, and CommandDone turns each command's status into an Outcome for Finish. A
 * request sits in waiting_ until submitted, then in inflight_ and in the shared Live map under a
 * numeric id.
 */
#include "iscsi/unit.h"

#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace vorlane::iscsi {

namespace {

using namespace std::chrono_literals;

// libiscsi's last error as one line.
std::string ErrorText(iscsi_context* ctx) {
    const char* e = iscsi_get_error(ctx);
    std::string s = e ? e : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// How long a login (connect, log in, identify) may take.
constexpr auto kConnectLimit = 10s;
// How long libiscsi may try to restore a dropped session before the
// commands in flight are reported as failed.
constexpr auto kReconnectGrace = 4s;
// After a failure, commands fail at once for this long instead of each
// waiting for another login attempt.
constexpr auto kRest = 2s;
// libiscsi's own reconnect attempts for a dropped session.
constexpr int kReconnectRetries = 3;

}  // namespace

Unit::Unit(std::string url, const Settings& settings)
    : display_(DisplayUrl(url)), initiator_(settings.initiatorName) {
    iscsi_context* parser = iscsi_create_context(initiator_.c_str());
    if (!parser) return;
    if (iscsi_url* u = iscsi_parse_full_url(parser, url.c_str())) {
        portal_ = u->portal;
        target_ = u->target;
        lun_ = u->lun;
        user_ = u->user;
        password_ = u->passwd;
        // Both portal and target are required. A missing LUN leaves 0, and a failed parse leaves
        // valid_ false and every field empty.
        valid_ = !portal_.empty() && !target_.empty();
        iscsi_destroy_url(u);
    }
    iscsi_destroy_context(parser);
    // Credentials in the URL win. The configured CHAP pair is used only when the URL names no
    // user.
    if (user_.empty() && !settings.chap.empty()) {
        user_ = settings.chap.user;
        password_ = settings.chap.password;
    }
    // The parser's own message may quote the URL with its password: ours does not.
    if (!valid_) Note("неверный адрес iSCSI; ожидается iscsi://узел[:порт]/имя-цели/lun");
}

Unit::~Unit() {
    Shutdown();
}

void Unit::Note(const std::string& text) const {
    std::fprintf(stderr, "vorlane-iscsi: %s: %s\n", display_.c_str(), text.c_str());
}

void Unit::Enqueue(Request* r) {
    waiting_.push_back(r);
}

// A waiting request has not reached libiscsi, so it is ended at once. Its block is cleared first
// so Finish writes nothing into the record.
bool Unit::Withdraw(aspi::CommandBlock* block) {
    auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                                [&](Request* r) { return r->block == block; });
    if (waiting != waiting_.end()) {
        Request* r = *waiting;
        waiting_.erase(waiting);
        r->block = nullptr;
        __atomic_store_n(&block->Header.Status, aspi::SS_ABORTED, __ATOMIC_RELEASE);
        Finish(r, {});
        return true;
    }
    auto running = std::find_if(inflight_.begin(), inflight_.end(),
                                [&](Request* r) { return r->block == block; });
    if (running == inflight_.end()) return false;
    Request* r = *running;
    r->block = nullptr;  // from here on the outcome goes nowhere
    __atomic_store_n(&block->Header.Status, aspi::SS_ABORTED, __ATOMIC_RELEASE);
    // Ask the target to drop the task; when even that cannot be sent, forget
    // it here (its callback runs now and frees it).
    if (!ctx_ || iscsi_task_mgmt_abort_task_async(
                     ctx_, r->task, [](iscsi_context*, int, void*, void*) {}, nullptr) != 0) {
        if (ctx_) iscsi_scsi_cancel_task(ctx_, r->task);
    }
    return true;
}

void Unit::StartConnect(Clock::time_point now) {
    connectFailed_ = false;
    failure_.clear();
    ctx_ = iscsi_create_context(initiator_.c_str());
    if (!ctx_) {
        Drop(kHaSelectionTimeout, "не удалось создать сеанс iSCSI", now);
        return;
    }
    iscsi_set_targetname(ctx_, target_.c_str());
    iscsi_set_session_type(ctx_, ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(ctx_, ISCSI_HEADER_DIGEST_NONE_CRC32C);
    iscsi_set_reconnect_max_retries(ctx_, kReconnectRetries);
    iscsi_set_no_ua_on_reconnect(ctx_, 1);
    if (!user_.empty()) iscsi_set_initiator_username_pwd(ctx_, user_.c_str(), password_.c_str());
    state_ = State::Connecting;
    // One deadline covers both connecting and identifying. IdentifyDone does not reset it.
    deadline_ = now + kConnectLimit;
    lost_ = false;
    // ConnectDone moves the state on later. If the connect cannot even be queued, the unit drops
    // at once.
    if (iscsi_full_connect_async(ctx_, portal_.c_str(), lun_, ConnectDone, this) != 0) {
        failure_ = ErrorText(ctx_);
        Drop(kHaSelectionTimeout, "подключение не начато: " + failure_, now);
    }
}

void Unit::ConnectDone(iscsi_context* ctx, int status, void*, void* self) {
    auto* u = static_cast<Unit*>(self);
    if (u->state_ == State::Connecting) {
        // A failure only sets flags, and Tick performs the Drop. No context teardown happens
        // inside a libiscsi callback.
        if (status != SCSI_STATUS_GOOD) {
            u->connectFailed_ = true;
            u->failure_ = ErrorText(ctx);
            return;
        }
        // Standard INQUIRY, 36 bytes: only MMC devices become drives.
        if (!iscsi_inquiry_task(ctx, u->lun_, 0, 0, 36, IdentifyDone, u)) {
            u->connectFailed_ = true;
            u->failure_ = ErrorText(ctx);
            return;
        }
        u->state_ = State::Identifying;
    } else if (u->state_ == State::Ready && status != SCSI_STATUS_GOOD && !u->lost_) {
        u->lost_ = true;
        u->lostSince_ = Clock::now();
    }
}

void Unit::IdentifyDone(iscsi_context* ctx, int status, void* data, void* self) {
    auto* u = static_cast<Unit*>(self);
    auto* task = static_cast<scsi_task*>(data);
    if (status == SCSI_STATUS_GOOD && task && task->datain.size > 0) {
        // The low five bits of byte 0 are the peripheral device type. Any type other than 0x05
        // sets notMmc_. Tick then drops the unit with SS_NO_DEVICE, and MaybeDrive stays false
        // until Shutdown clears the flag.
        if ((task->datain.data[0] & 0x1F) == 0x05) {
            u->state_ = State::Ready;
            u->everConnected_ = true;
            // quiet_ is cleared so the next failure gets noted again.
            u->quiet_ = false;
        } else {
            u->notMmc_ = true;
        }
    } else if (status != SCSI_STATUS_CANCELLED) {
        // A cancelled INQUIRY comes from the context being torn down and changes nothing.
        u->connectFailed_ = true;
        u->failure_ = status == SCSI_STATUS_ERROR ? ErrorText(ctx) : "INQUIRY не выполнена";
    }
    if (task) scsi_free_scsi_task(task);
}

namespace {

// Requests handed to libiscsi, by the number given as its private data. A
// dropped session may report a command more than once (its reconnect keeps a
// second copy); only the first report finds the request here.
std::unordered_map<uint64_t, Request*>& Live() {
    // This map is shared by every Unit, so each id from gNextId is unique across units.
    // CommandDone finds the owning Unit through the Request's owner.
    static std::unordered_map<uint64_t, Request*> live;
    return live;
}
uint64_t gNextId = 1;

}  // namespace

void Unit::CommandDone(iscsi_context*, int status, void* data, void* id) {
    // A second report for a command, or a report for a request that Drop already ended, finds no
    // entry and is ignored.
    auto found = Live().find(reinterpret_cast<uintptr_t>(id));
    if (found == Live().end()) return;
    Request* r = found->second;
    Live().erase(found);
    auto* u = static_cast<Unit*>(r->owner);
    u->inflight_.erase(std::remove(u->inflight_.begin(), u->inflight_.end(), r),
                       u->inflight_.end());
    // When data is null, the Request's own task supplies data-in and sense.
    auto* task = static_cast<scsi_task*>(data ? data : r->task);
    Outcome o;
    if (status == SCSI_STATUS_GOOD) {
        if (task) {
            o.data = task->datain.data;
            o.dataLen = task->datain.size > 0 ? static_cast<size_t>(task->datain.size) : 0;
        }
    } else if (status == SCSI_STATUS_CHECK_CONDITION) {
        o.status = aspi::SS_ERR;
        o.targStat = SCSI_STATUS_CHECK_CONDITION;
        if (task) o.sense = &task->sense;
    } else if (status == SCSI_STATUS_CANCELLED && !u->dropping_) {
        o.status = aspi::SS_ABORTED;
    } else if (status >= 0 && status < 0x100) {
        o.status = aspi::SS_ERR;  // busy, reservation conflict, queue full ...
        o.targStat = static_cast<uint8_t>(status);
    } else {
        o.status = aspi::SS_ERR;  // the session failed under the command
        o.haStat = kHaUnexpectedBusFree;
    }
    // The task pointer is saved first because Finish deletes r.
    scsi_task* own = r->task;
    Finish(r, o);
    // While a session is torn down, libiscsi may still hold the task: it is
    // freed once the context is gone.
    if (u->dropping_)
        u->graveyard_.insert(own);
    else
        scsi_free_scsi_task(own);
}

void Unit::Submit(Request* r) {
    int dir = r->dataIn ? SCSI_XFER_READ : r->dataOut ? SCSI_XFER_WRITE : SCSI_XFER_NONE;
    scsi_task* task = scsi_create_task(r->cdbLen, r->cdb, dir, static_cast<int>(r->length));
    if (!task) {
        Outcome o;
        o.status = aspi::SS_ERR;
        o.haStat = kHaUnexpectedBusFree;
        Finish(r, o);
        return;
    }
    r->task = task;
    r->owner = this;
    iscsi_data out{r->out.size(), r->out.data()};
    // libiscsi gets a numeric id instead of r. A late duplicate report is then caught by a failed
    // lookup and never touches a freed Request.
    uint64_t id = gNextId++;
    Live()[id] = r;
    inflight_.push_back(r);
    // On refusal the steps are undone in reverse, so the request is in neither inflight_ nor Live
    // when Finish frees it.
    if (iscsi_scsi_command_async(ctx_, lun_, task, CommandDone, r->dataOut ? &out : nullptr,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(id))) != 0) {
        Live().erase(id);
        inflight_.pop_back();
        r->task = nullptr;
        scsi_free_scsi_task(task);
        Outcome o;
        o.status = aspi::SS_ERR;
        o.haStat = kHaUnexpectedBusFree;
        Finish(r, o);
    }
}

void Unit::FailWaiting(const Outcome& o) {
    while (!waiting_.empty()) {
        Request* r = waiting_.front();
        waiting_.pop_front();
        Finish(r, o);
    }
}

void Unit::Drop(uint8_t haStat, const std::string& why, Clock::time_point now) {
    Outcome o;
    // A unit known not to be MMC fails with SS_NO_DEVICE and no host adapter status. Any other
    // unit fails with SS_ERR carrying haStat.
    o.status = notMmc_ ? aspi::SS_NO_DEVICE : aspi::SS_ERR;
    o.haStat = notMmc_ ? 0 : haStat;
    // During teardown, dropping_ makes CommandDone file tasks in graveyard_ and report
    // cancellation as a session failure instead of an abort.
    dropping_ = true;
    if (ctx_) {
        // Destroying the context reports every command it still holds as
        // cancelled; those it does not report are ended here.
        iscsi_destroy_context(ctx_);
        ctx_ = nullptr;
        // Destruction did not report the requests left here. Their Live entries are erased so no
        // later report can reach them, and their tasks join the graveyard.
        for (Request* r : inflight_) {
            for (auto it = Live().begin(); it != Live().end(); ++it)
                if (it->second == r) {
                    Live().erase(it);
                    break;
                }
            graveyard_.insert(r->task);
            Finish(r, o);
        }
        inflight_.clear();
        // The set holds each task once, so a task filed by both CommandDone and the loop above is
        // freed only once.
        for (scsi_task* t : graveyard_)
            if (t) scsi_free_scsi_task(t);
        graveyard_.clear();
    }
    dropping_ = false;
    FailWaiting(o);
    // One note per run of failures, not one per retry.
    if (!why.empty() && !notMmc_ && !quiet_) Note(why);
    // An empty reason, as Shutdown passes, neither notes anything nor silences the next failure.
    if (!why.empty()) quiet_ = true;
    if (notMmc_ && !why.empty())
        Note("логическое устройство не является приводом CD/DVD и не используется");
    // A non-MMC unit goes Idle, where MaybeDrive fails its requests at once. Any other unit rests
    // 2 s before a new login may be tried.
    state_ = notMmc_ ? State::Idle : State::Resting;
    deadline_ = now + kRest;
    lost_ = false;
}

void Unit::Tick(Clock::time_point now) {
    switch (state_) {
        case State::Idle:
            if (waiting_.empty()) break;
            if (!MaybeDrive()) {
                Outcome o;
                o.status = aspi::SS_NO_DEVICE;
                FailWaiting(o);
            } else {
                StartConnect(now);
            }
            break;
        case State::Resting:
            // When the rest is over, the Idle case runs in the same call, so waiting requests
            // start a connection without waiting for another tick.
            if (now >= deadline_) {
                state_ = State::Idle;
                Tick(now);
            } else if (!waiting_.empty()) {
                Outcome o;
                o.status = aspi::SS_ERR;
                // Before any successful identify the failure reads as a selection timeout. After
                // one it reads as an unexpected bus free.
                o.haStat = everConnected_ ? kHaUnexpectedBusFree : kHaSelectionTimeout;
                FailWaiting(o);
            }
            break;
        case State::Connecting:
        case State::Identifying:
            if (notMmc_)
                Drop(0, "INQUIRY", now);
            else if (connectFailed_)
                Drop(kHaSelectionTimeout, "не удалось подключиться к цели iSCSI (" + failure_ + ")",
                     now);
            else if (now >= deadline_)
                Drop(kHaSelectionTimeout, "цель не ответила за отведённое время", now);
            break;
        case State::Ready:
            // Loss is found by polling. lost_ is cleared only after being logged in again more
            // than 100 ms after the loss. A loss at t=0 with recovery at 50 ms stays lost at a 60
            // ms tick and clears at a 120 ms tick.
            if (!iscsi_is_logged_in(ctx_) && !lost_) {
                lost_ = true;
                lostSince_ = now;
            }
            if (lost_ && iscsi_is_logged_in(ctx_) && now - lostSince_ > 100ms) lost_ = false;
            // After 4 s without recovery the session is dropped and its commands end with
            // unexpected bus free.
            if (lost_ && now - lostSince_ >= kReconnectGrace) {
                Drop(kHaUnexpectedBusFree,
                     "соединение потеряно и не восстановлено; выполнявшиеся команды прерваны", now);
                break;
            }
            // Inside the grace period requests are still submitted, relying on libiscsi's own
            // reconnect.
            while (!waiting_.empty()) {
                Request* r = waiting_.front();
                waiting_.pop_front();
                Submit(r);
            }
            break;
    }
}

int Unit::Fd() const {
    return ctx_ ? iscsi_get_fd(ctx_) : -1;
}

short Unit::Events() const {
    return ctx_ ? static_cast<short>(iscsi_which_events(ctx_)) : 0;
}

void Unit::Service(short revents) {
    if (!ctx_) return;
    // A service error while Ready only starts the grace timer. During login it sets connectFailed_
    // for the next Tick to act on.
    if (iscsi_service(ctx_, revents) < 0) {
        failure_ = ErrorText(ctx_);
        if (state_ == State::Ready) {
            if (!lost_) {
                lost_ = true;
                lostSince_ = Clock::now();
            }
        } else {
            connectFailed_ = true;
        }
    }
}

void Unit::Shutdown() {
    // Clearing notMmc_ makes Drop end every request with SS_ERR and unexpected bus free. The empty
    // reason keeps it silent.
    notMmc_ = false;
    Drop(kHaUnexpectedBusFree, "", Clock::now());
}

}  // namespace vorlane::iscsi
