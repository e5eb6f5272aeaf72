#include "AnswerStreams.h"

#include <QStringList>

#include <algorithm>

AnswerStreams::AnswerStreams()
{
    reset();
}

QString AnswerStreams::serverForm(ServerAnswer answer, const QString& name)
{
    if (answer == ServerAnswer::CommandLine)
        return name.simplified().toCaseFolded();
    if (name.trimmed().isEmpty())
        return QString();
    QStringList kept;
    for (const QString& segment : QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'))) {
        const QString word = segment.trimmed();
        if (!word.isEmpty() && word != QLatin1String("."))
            kept << word.toCaseFolded();
    }
    return kept.isEmpty() ? QString(QLatin1Char('.')) : kept.join(QLatin1Char('/'));
}

// A request that names nothing at all is the server's to resolve as well.
bool AnswerStreams::reachesAnyName(ServerAnswer answer, const QString& form)
{
    if (answer == ServerAnswer::CommandLine)
        return false;
    return form.isEmpty() || form.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

// The folder and file answers name their folder or file by their form; the
// digests and the serial name nothing; a command line's answer names its
// line only on servers that do so, which the link's answers tell.
void AnswerStreams::reset()
{
    m_questions.clear();
    for (int answer = 0; answer < kAnswerKinds; ++answer) {
        switch (static_cast<ServerAnswer>(answer)) {
        case ServerAnswer::FolderCreate:
        case ServerAnswer::FolderDelete:
        case ServerAnswer::FileDelete:
        case ServerAnswer::FileCreate:
        case ServerAnswer::FileAppend: m_naming[answer] = Naming::Named; break;
        case ServerAnswer::CommandLine: m_naming[answer] = Naming::Unknown; break;
        default: m_naming[answer] = Naming::Nameless; break;
        }
    }
}

bool AnswerStreams::sameStream(ServerAnswer answer, const QString& form, ServerAnswer other,
                               const QString& otherForm) const
{
    if (answer != other)
        return false;
    if (m_naming[static_cast<int>(answer)] != Naming::Named)
        return true;
    return form == otherForm || reachesAnyName(answer, form) || reachesAnyName(answer, otherForm);
}

void AnswerStreams::asked(int id, RequestKind kind, const QString& callback, ServerAnswer answer,
                          const QString& name, qint64 now)
{
    m_questions.append(Question{answer, id, serverForm(answer, name), kind, callback, now});
}

// The server answers every question it was asked, ended or not: the answers
// still owed stay in the line as marks.
void AnswerStreams::ended(int id, qint64 now)
{
    for (Question& question : m_questions) {
        if (question.id == id && !question.mark) {
            question.mark = true;
            question.markedAt = now;
        }
    }
}

const AnswerStreams::Question* AnswerStreams::owedBeside(int id, ServerAnswer answer, const QString& form) const
{
    for (const Question& question : m_questions) {
        if (question.id != id && sameStream(answer, form, question.answer, question.name))
            return &question;
    }
    return nullptr;
}

const AnswerStreams::Question* AnswerStreams::markOf(ServerAnswer answer) const
{
    for (const Question& question : m_questions) {
        if (question.answer == answer && question.mark)
            return &question;
    }
    return nullptr;
}

int AnswerStreams::awaiting(int id) const
{
    return static_cast<int>(std::count_if(m_questions.cbegin(), m_questions.cend(), [id](const Question& question) {
        return question.id == id && !question.mark;
    }));
}

int AnswerStreams::marks() const
{
    return static_cast<int>(std::count_if(m_questions.cbegin(), m_questions.cend(),
                                          [](const Question& question) { return question.mark; }));
}

// With one question a stream, an answer that names what it answers has the
// question of its stream as its only owner, and one that names nothing the
// only question of its kind. Where it could still be any of several (a
// server that named its answers named one nothing, or wrote a name that
// any of them may resolve to), one of their answers is used up, and those
// still under way end in doubt.
AnswerStreams::Came AnswerStreams::answerCame(ServerAnswer answer, const QString& name, qint64 now)
{
    Naming& naming = m_naming[static_cast<int>(answer)];
    const QString form = serverForm(answer, name);
    QList<int> owed;
    QList<int> inItsStream;
    for (int i = 0; i < m_questions.size(); ++i) {
        const Question& question = m_questions[i];
        if (question.answer != answer)
            continue;
        owed << i;
        if (form.isEmpty())
            continue;
        if (question.name == form ||
            (naming == Naming::Named && (reachesAnyName(answer, form) || reachesAnyName(answer, question.name))))
            inItsStream << i;
    }
    int index = -1;
    QList<int> doubt;
    if (form.isEmpty()) {
        // A server that leaves a line unnamed names none from then on; a
        // folder's or file's answer names it by its form, and one that
        // does not is owned like any answer that names nothing.
        if (answer == ServerAnswer::CommandLine)
            naming = Naming::Nameless;
        if (owed.size() == 1)
            index = owed.first();
        else
            doubt = owed;
    } else if (naming == Naming::Named) {
        // Named, but nothing of its stream was asked: it is no request's.
        if (inItsStream.size() == 1)
            index = inItsStream.first();
        else
            doubt = inItsStream;
    } else {
        // Taken in turn; one whose name is its question's shows that the
        // server names them.
        if (owed.size() == 1)
            index = owed.first();
        else
            doubt = owed;
        if (naming == Naming::Unknown && index >= 0 && inItsStream == QList<int>{index})
            naming = Naming::Named;
    }
    Came came;
    if (doubt.size() > 1) {
        // One of them is answered, which one cannot be told: as many stay
        // owed as marks.
        for (const int i : std::as_const(doubt)) {
            Question& question = m_questions[i];
            question.orphan = true;
            if (question.mark)
                continue;
            question.mark = true;
            question.markedAt = now;
            if (std::none_of(came.doubted.cbegin(), came.doubted.cend(),
                             [&](const Owner& owner) { return owner.id == question.id; }))
                came.doubted << Owner{question.id, question.kind, question.callback};
        }
        m_questions.removeAt(doubt.first());
        return came;
    }
    if (index < 0)
        return came;
    const Question question = m_questions.takeAt(index);
    if (question.orphan)
        return came;
    came.id = question.id;
    came.kind = question.kind;
    came.callback = question.callback;
    came.late = question.mark;
    return came;
}
