// A small window with one line edit, for the desktop host's end-to-end test: it types through
// whatever input method Qt's input context gives it, and after every change writes the line's text
// to the file named by its argument, and the caret's position (in characters) to that name with
// ".caret" added (each through a temporary file, so a reader never sees half of it).
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TEXT-FILE\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QLineEdit edit;
    edit.setWindowTitle("Pinloom IBus field");
    edit.setGeometry(0, 0, 480, 60);
    auto write = [](const QString& to, const QString& text) {
        QSaveFile file(to);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(text.toUtf8());
        file.commit();
    };
    auto save = [&edit, path, write] {
        write(path, edit.text());
        write(path + ".caret", QString::number(edit.text().left(edit.cursorPosition()).toUcs4().size()));
    };
    QObject::connect(&edit, &QLineEdit::textChanged, save);
    QObject::connect(&edit, &QLineEdit::cursorPositionChanged, save);
    save();
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    return app.exec();
}
