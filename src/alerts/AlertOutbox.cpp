/*
 * Fronts an OutboxWorker that lives on its own thread. Each public call here copies its arguments
 * into a closure and posts it to the worker's event queue, where calls run in the order they were
 * made, behind the Open posted by the constructor. Results come back as worker signals, passed on
 * as this object's own.
 */
#include "alerts/AlertOutbox.h"

#include "alerts/OutboxWorker.h"

namespace orvanel {

AlertOutbox::AlertOutbox(const std::string& path, const std::string& logPath, DeliveryTiming timing,
                         QObject* parent)
    : QObject(parent), worker_(new OutboxWorker(path, logPath, timing)) {
    // Queued signals carry their arguments as meta types, so AlertChannel is registered before the
    // worker can emit one.
    qRegisterMetaType<orvanel::AlertChannel>();
    thread_.setObjectName(QStringLiteral("alerts outbox"));
    // Qt moves only objects without a parent, so the worker has none and the destructor deletes
    // it.
    worker_->moveToThread(&thread_);
    // With this as context the lambda runs on this object's thread, so pending_ needs no lock.
    connect(worker_, &OutboxWorker::pendingChanged, this, [this](int count) {
        pending_ = count;
        emit pendingChanged(count);
    });
    connect(worker_, &OutboxWorker::channelChanged, this, &AlertOutbox::channelChanged);
    connect(worker_, &OutboxWorker::messageRefused, this, &AlertOutbox::messageRefused);
    connect(worker_, &OutboxWorker::messageDelivered, this, &AlertOutbox::messageDelivered);
    connect(worker_, &OutboxWorker::testFinished, this, &AlertOutbox::testFinished);
    connect(worker_, &OutboxWorker::notice, this, &AlertOutbox::notice);
    thread_.start();
    QMetaObject::invokeMethod(worker_, &OutboxWorker::Open, Qt::QueuedConnection);
}

AlertOutbox::~AlertOutbox() {
    // The order matters: Close needs the worker's event loop still running, and the worker may be
    // deleted only once its thread has ended. Blocking here would deadlock if the destructor ran
    // on the worker's thread.
    QMetaObject::invokeMethod(worker_, &OutboxWorker::Close, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete worker_;
}

void AlertOutbox::SetMail(std::optional<MailConfig> config) {
    QMetaObject::invokeMethod(
        worker_,
        [w = worker_, config = std::move(config)] {
            w->Configure(AlertChannel::Mail, config, std::nullopt);
        },
        Qt::QueuedConnection);
}

void AlertOutbox::SetPush(std::optional<PushConfig> config) {
    QMetaObject::invokeMethod(
        worker_,
        [w = worker_, config = std::move(config)] {
            w->Configure(AlertChannel::Push, std::nullopt, config);
        },
        Qt::QueuedConnection);
}

void AlertOutbox::Queue(const AlertStep& step, const std::vector<AlertChannel>& channels) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, step, channels] { w->Queue(step, channels); }, Qt::QueuedConnection);
}

void AlertOutbox::SendTest(AlertChannel channel, const AlertStep& sample) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, channel, sample] { w->SendTest(channel, sample); },
        Qt::QueuedConnection);
}

}  // namespace orvanel
