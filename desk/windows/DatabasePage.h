#pragma once
// "数据库" page of "系统设置": the embedded file (default) or a database
// server shared by several desks, "测试连接", "迁移到服务器". The choice is
// kept in the options and takes effect at the next start; the password goes
// to its own file, readable by the user only.
#include "StoreEngine.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace vondrel {

class DatabasePage : public QWidget {
    Q_OBJECT
public:
    explicit DatabasePage(const QString &dataFolder, QWidget *parent = nullptr);

    QRadioButton *Embedded = nullptr; // 本机数据库（内置）
    QRadioButton *Server = nullptr;   // 数据库服务器
    QLineEdit *Host = nullptr;
    QSpinBox *Port = nullptr;
    QLineEdit *Database = nullptr;
    QLineEdit *User = nullptr;
    QLineEdit *Password = nullptr;
    QComboBox *TlsMode = nullptr;
    QPushButton *TestButton = nullptr;    // 测试连接
    QPushButton *MigrateButton = nullptr; // 迁移到服务器
    QPushButton *SaveButton = nullptr;    // 保存
    QLabel *Status = nullptr;             // what the last action found

    ServerSettings settings() const;

public Q_SLOTS:
    void testClick();
    void migrateClick();
    void saveClick();

private:
    void syncEnabled();
    QString m_dataFolder;
};

} // namespace vondrel
