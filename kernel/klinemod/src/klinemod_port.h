/* What the module needs of its host, the kernel or the user-space port: guarded copies to and
 * from the caller's memory, the log, the one lock that keeps the base driver's callbacks and the
 * ioctl path apart, and the bounded wait for the break. */
#ifndef KLINEMOD_PORT_H
#define KLINEMOD_PORT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Copies n bytes from or to the caller's memory; the number of bytes NOT copied (0: done). */
unsigned long kport_copyFromCaller(void* to, const void* from, unsigned long n);
unsigned long kport_copyToCaller(void* to, const void* from, unsigned long n);

/* printk-style line; a leading "<N>" is the level. */
void kport_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* The one lock (a spinlock with interrupts saved in the kernel). Not recursive. */
typedef unsigned long kport_flags_t;
void kport_lock(kport_flags_t* flags);
void kport_unlock(kport_flags_t flags);

/* The end of a break. The ioctl arms it (under the lock) before it asks for the break and then
 * waits for it without the lock, at most timeoutMs: 0 done, -1 timed out or interrupted. The
 * base driver's callback marks it done from its own context (another thread, an interrupt),
 * so the host keeps the flag in a form both sides may touch at once. */
void kport_armBreak(void);
void kport_breakDone(void);
int kport_waitBreak(unsigned int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif /* KLINEMOD_PORT_H */
