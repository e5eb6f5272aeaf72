#ifndef ANSWERSTREAMS_H
#define ANSWERSTREAMS_H

#include <QList>
#include <QString>

// What a request on the server link is.
// Line: a command line of a tool that no page waits for (the console, the
// guardian, the gateway).
enum class RequestKind { Upload, Download, Copy, Install, DatabaseMd5, Serial, FileDelete, FolderDelete, FolderCreate,
                         Command, Line };

// The server's answers that come back in the order their questions went:
// the text answers of the page's requests, the three answers of a copy's
// chain and the answers to command lines.
enum class ServerAnswer { FolderCreate, FolderDelete, FileDelete, DatabaseMd5, Serial, FileCreate, FileAppend, FileMd5,
                          CommandLine };

// Which owed question an answer of the server belongs to. The server's
// requests carry no number: an answer is a question's only when no other
// question owed could have had it. Each question goes out in a stream: the
// answers of one kind that name the same thing (a folder, a file, a line)
// in the server's form of the name, or the whole kind where the server's
// answers name nothing. The ledger lets a stream carry one question at a
// time; this class says which streams are one, keeps the questions owed
// (those of ended requests as marks, which use their answer up) and learns
// on each link whether the server names its command lines.
class AnswerStreams {
public:
    static const int kAnswerKinds = 9;

    struct Question {
        ServerAnswer answer;
        int id;
        // What its answer names, in the server's form.
        QString name;
        // Its request, and where that one wanted its answer: a late answer
        // still reaches it once it has ended.
        RequestKind kind;
        QString callback;
        qint64 askedAt;
        // Its request has ended: the answer is used up when it comes.
        bool mark = false;
        qint64 markedAt = 0;
        // Owed by one of several requests, which one is not known: its
        // answer is used up and reaches none of them.
        bool orphan = false;
    };

    // A request the answer may have been.
    struct Owner {
        int id = 0;
        RequestKind kind = RequestKind::Serial;
        QString callback;
    };
    // Whose an answer is.
    struct Came {
        // The request it answers; 0 when it is no request's for sure: none
        // was owed (an answer of a link that is gone, one naming what no
        // request asked), or it could be any of `doubted`.
        int id = 0;
        RequestKind kind = RequestKind::Serial;
        QString callback;
        // Its request had ended without it: its mark took it.
        bool late = false;
        // Requests under way any of which it may have answered; their
        // questions are now owed as marks, and each must end with that
        // doubt, never as answered.
        QList<Owner> doubted;
    };

    AnswerStreams();

    // A name as the server may write it back, folded so that every form a
    // server makes of one name is one text. Folders and files: white space
    // around the name and around each segment, "\" for "/", a leading "/",
    // doubled "/", "." segments and a "/" at the end are dropped, and case
    // is folded ("./A\b /" and "/a/b" are "a/b"; the folder itself is ".").
    // ".." stays: what it resolves to is the server's to say (see
    // sameStream). A command line: white space folded and case. Two names
    // taken for one only make a request wait; one name taken for two would
    // hand an answer to the wrong request.
    static QString serverForm(ServerAnswer answer, const QString& name);
    // Whether a folder's or file's name (in the server's form) has a ".."
    // segment: the server may resolve it to any name of its kind, so it
    // shares its stream with every one of them.
    static bool reachesAnyName(ServerAnswer answer, const QString& form);

    // Whether answers of `answer` naming `form` and of `other` naming
    // `otherForm` (both in the server's form) may not be told apart on this
    // link.
    bool sameStream(ServerAnswer answer, const QString& form, ServerAnswer other, const QString& otherForm) const;

    // Request `id` (of `kind`, wanting its answers at `callback`) asked a
    // question awaiting `answer` about `name`.
    void asked(int id, RequestKind kind, const QString& callback, ServerAnswer answer, const QString& name,
               qint64 now);
    // An answer of kind `answer` came, naming `name` (empty when it names
    // nothing); it is used up here.
    Came answerCame(ServerAnswer answer, const QString& name, qint64 now);
    // Request `id` is over: what it still awaits stays owed as marks.
    void ended(int id, qint64 now);

    // The question owed in the stream of `answer` naming `form` (server
    // form) that is not request `id`'s, or null.
    const Question* owedBeside(int id, ServerAnswer answer, const QString& form) const;
    // The oldest mark owed in an answer of `answer`, or null.
    const Question* markOf(ServerAnswer answer) const;
    // Questions of request `id` still owed an answer.
    int awaiting(int id) const;
    // Answers owed to requests that have ended.
    int marks() const;
    const QList<Question>& questions() const { return m_questions; }

    // A new link: nothing asked on the old one is answered on it, and what
    // its server names is learnt afresh.
    void reset();

private:
    // Whether the server names what the answers of a kind answer: by their
    // form (folders, files), never (digests, the serial), or as each link
    // shows (command lines).
    enum class Naming { Unknown, Named, Nameless };

    QList<Question> m_questions;
    Naming m_naming[kAnswerKinds];
};

#endif
