-- Meeting chats get threads; the messages of each meeting so far form its
-- first thread.
CREATE TABLE meeting_chat_threads (
    id TEXT PRIMARY KEY NOT NULL,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    title TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_meeting_chat_threads_meeting ON meeting_chat_threads(meeting_id, updated_at DESC, created_at DESC);

ALTER TABLE meeting_chat_messages ADD COLUMN chat_id TEXT REFERENCES meeting_chat_threads(id) ON DELETE CASCADE;
CREATE INDEX idx_meeting_chat_messages_chat ON meeting_chat_messages(chat_id, created_at);

INSERT OR IGNORE INTO meeting_chat_threads (id, meeting_id, title, created_at, updated_at)
SELECT 'legacy-' || meeting_id, meeting_id, 'Chat 1', MIN(created_at), MAX(created_at)
FROM meeting_chat_messages
GROUP BY meeting_id;

UPDATE meeting_chat_messages SET chat_id = 'legacy-' || meeting_id WHERE chat_id IS NULL;
