// The item model of the session browser's tree: one column over the
// SessionNode storage (a session can hold hundreds of thousands of files;
// the view asks only for what it shows).
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <vector>

#include "session_tree.h"

namespace vorlane::app {

class SessionModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    explicit SessionModel(QObject* parent = nullptr);

    SessionNode* node(const QModelIndex& index) const;
    QModelIndex indexOf(const SessionNode* node) const;
    int sessionCount() const { return static_cast<int>(sessions_.size()); }
    SessionNode* session(int row) const { return sessions_[static_cast<size_t>(row)].get(); }

    // A session node at the end of the top level.
    void addSession(SessionNodePtr session);
    // A session's contents, read and sorted elsewhere, with its counters.
    void fillSession(int row, std::vector<SessionNodePtr> children, const PDInfo& counts);
    // Releases every node.
    void clear();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    std::vector<SessionNodePtr> sessions_;
    QIcon disc_, folder_, folderOpen_, file_;
};

}  // namespace vorlane::app
