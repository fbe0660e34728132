// Keeps the support library non-empty before any fixture exists.
namespace zunaro::teste {
int apoio_vazio = 0;
}
