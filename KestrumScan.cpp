#include "Kestrum.h"

void MainWindow::on_PBScan()
{
}

void MainWindow::on_PBScanC()
{
}

void MainWindow::on_PBScanCS()
{
}
