#pragma once
// An undo journal of changes to host files, kept in a folder of its own. A record is written before
// the change it describes, so that a failure, a cancel or a kill at any point can put every file back
// as it was when the journal began. Records that guard old data (a file replaced or removed, bytes
// overwritten, a length, a registry value) are flushed to the disk first; those of new files and
// folders are only written, which a killed process does not lose either.
//
// Old files are kept by moving them (or linking them) into the journal folder, never by copying a
// whole file; bytes overwritten in place are saved as ranges.
//
// The journal folder holds "journal.txt" (one record a line, fields separated by tabs) and the kept
// files "b1", "b2", ... A journal is open until it ends with a "commit" record; an open journal found
// later belongs to a run that died, and Rollback finishes that run's undo.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class UndoJournal {
 public:
  using Fields = std::vector<std::string>;
  struct Record {
    std::string kind;
    Fields fields;
  };

  // Starts a journal in dir, which must not exist yet. info: name and value pairs kept at the top.
  static std::unique_ptr<UndoJournal> Begin(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& info);
  // Reads the journal in dir (to roll it back or to list it). Throws InstallError when it cannot.
  static std::unique_ptr<UndoJournal> Open(const std::string& dir);
  ~UndoJournal();

  const std::string& Dir() const { return dir_; }
  const std::vector<Record>& Records() const { return records_; }
  std::string Info(const std::string& name) const;
  bool Committed() const { return committed_; }

  // Whole files and folders, by host path.
  void BeforeCreateFile(const std::string& host);  // rollback deletes it
  void BeforeCreateDir(const std::string& host);   // rollback removes it when empty
  // A file about to be replaced as a whole (a rename over it, or opened to be emptied): its old
  // content is kept. keepLinked: the old file stays in place for now (a rename will replace it);
  // otherwise it is moved away at once.
  void BeforeReplaceFile(const std::string& host, bool keepLinked);
  // Moves a file away instead of deleting it; false when it is not there.
  bool RemoveFile(const std::string& host);
  // Moves a folder and everything in it away instead of deleting it; false when it is not there.
  bool RemoveTree(const std::string& host);
  void BeforeRemoveDir(const std::string& host);  // an empty folder; rollback makes it again
  void BeforeRename(const std::string& from, const std::string& to);
  // Bytes of an existing file about to be overwritten in place, or a file about to grow or shrink.
  void BeforeWrite(const std::string& host, std::uint64_t offset, std::uint64_t count);
  void BeforeTruncate(const std::string& host, std::uint64_t size);

  // Records that are not files (registry values, menu entries, programs started), undone by the
  // caller's undo.
  void Note(const std::string& kind, const Fields& fields, bool guardsOldData);
  // Flushes the records written so far (after a group of Note calls that did not).
  void Sync();

  // Bytes the journal keeps of old files.
  std::uint64_t KeptBytes() const;

  // Keeps a copy of bytes as they are now (a LOD directory after the component), under a record
  // kind HOST bN that rollback passes over.
  void KeepCopy(const std::string& kind, const std::string& host, std::uint64_t offset, std::uint64_t count);

  void Commit();
  // Marks a committed journal as being taken back out (an "uninstall" record with mode), so that a
  // run killed part-way is finished at the next start.
  void MarkUninstall(const std::string& mode);
  // The mode of the "uninstall" record; empty when there is none.
  std::string UninstallMode() const;
  // Undoes every change, newest first, then deletes the journal folder. undoOther is called for
  // the records of Note. Problems are collected and the undo goes on; they are returned.
  // skip: records to leave as they are (what a later component changed again).
  std::vector<std::string> Rollback(const std::function<void(const Record&)>& undoOther,
                                    const std::function<bool(const Record&)>& skip = {});

  // Making what a committed journal keeps smaller: the caller writes new kept files, then swaps
  // the record that names the old one, then deletes it. A kill between the steps leaves either
  // record, each complete, and at most files that no record names.
  // The name ("bN") of a new kept file, for the caller to write in the folder.
  std::string NewKeptFileName();
  // Replaces the record at index by r. journal.txt is written anew beside itself, flushed and
  // renamed over, so a kill leaves the old text or the new one; its other lines stay as they are.
  void RewriteRecord(std::size_t index, const Record& r);
  // Deletes what a rewrite cut short leaves in a committed journal: kept files that no record
  // names, and a new journal text never renamed.
  void RemoveStrayFiles();

 private:
  explicit UndoJournal(std::string dir);
  void Append(const std::string& kind, const Fields& fields, bool sync);
  std::string NextBackup();
  void SaveLength(const std::string& host);
  bool Covered(const std::string& host) const;

  std::string dir_;
  int fd_ = -1;
  bool committed_ = false;
  bool durable_ = true;  // the folder's entry and the journal file's are on the disk
  unsigned nextBackup_ = 1;
  std::vector<Record> records_;
  std::set<std::string> wholeKept_;                // created or kept whole: nothing more to save
  std::map<std::string, std::uint64_t> lengths_;   // old length of files written in place
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> saved_;  // ranges kept
};

