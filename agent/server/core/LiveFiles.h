// The files the agent keeps open for writing while it runs (the agent log,
// the access log database with its journal files). They may lie inside a
// shared folder, so the agent's own WebDAV and upload handlers refuse to
// write, move or delete them, or a folder holding them, while they are live.
#pragma once

#include <string>

// Marks the file as live, or ends that; the path is kept in its canonical
// form (the file need not exist yet).
void MarkLiveFile(const std::string& path);
void UnmarkLiveFile(const std::string& path);
// True when the local path is a live file, one of its journal files
// ("-journal", "-wal", "-shm"), or a folder that holds one.
bool TouchesLiveFile(const std::string& localPath);
