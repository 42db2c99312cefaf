// Asking a running server to restart itself in place after a gem upgrade.
//
// Threading: any thread; reads files and sends one signal, holds no lock.
#pragma once

namespace orvello::gem_updater {

// Sends SIGUSR1 to the first agent server of this user (signal_server_process in lib/server_signal.h)
// named by a pid file in the temporary directory (the middle part of its name is not examined). True when
// the signal was delivered; a process that only reuses a crashed server's id is never sent it. Pid files follow the ownership rule of
// lib/pid_files.h, so a file that another user planted in a shared temporary directory is never obeyed.
bool send_hot_restart_signal();

}  // namespace orvello::gem_updater
