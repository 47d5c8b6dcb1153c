#ifndef TVSIM_SYS_DAEMON_H_
#define TVSIM_SYS_DAEMON_H_

#include <string>

#include <boost/asio/io_service.hpp>

#include "pb/ipc.pb.h"

// Turns the calling process into a background daemon: two forks (the
// processes left behind end with exit status 0 inside the call), a new
// session, working directory "/", file-creation mask 0, standard input from
// "/dev/null", standard output and standard error appended to the log file
// (created with mode 0600 when missing; a relative path is taken from the
// working directory at the call). `io` is told about the forks.
// Returns true in the daemon; false, with one line on standard error, in
// whatever process the failure happened.
bool Daemonize(const char* log_path, boost::asio::io_service& io);

// Seconds that one notification may spend connecting and writing before it
// is given up, so that an unreachable client cannot stall its sender.
constexpr int kNotificationTimeoutSeconds = 5;

// Send one envelope over a TCP connection of its own to host:port: the 4-byte
// big-endian length and the serialized envelope (type EXIT_NOTIFICATION or
// SIMULATION_LOG); nothing is read back or retried. They do nothing when the
// host is empty or the port is not in 1..65535. Failures are lines on
// standard error ("could not connect: ..." and "could not write: ...").
// They return false when the message could not be delivered (true when
// there was nobody to send it to). Safe to call from several threads at
// once.
bool NotifyExit(const std::string& host, int port, ipc::ExitNotification_Status status,
                const std::string& uuid);
bool SendLog(const std::string& host, int port, ipc::SimulationLog_Type type,
             const std::string& body);

#endif  // TVSIM_SYS_DAEMON_H_
