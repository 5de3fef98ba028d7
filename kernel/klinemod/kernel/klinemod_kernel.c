// SPDX-License-Identifier: GPL-2.0
/* The kernel shell of the K-Line module: device region and cdev for the two lines, the file
 * operations, and the port the telegram engine runs on (user copies, printk, a spinlock with
 * interrupts saved, the break wait queue). ioctls are serialised by one mutex. */
#include <linux/cdev.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "klinemod_ifc.h"
#include "klinemod_port.h"

// Connects the character devices to the telegram engine. An open turns the minor number into a
// line and keeps its kl_line in the file's private_data; each later ioctl and the release pass
// that pointer on to the ifc_ functions. The kport_ functions go the other way: the engine calls
// them for services of the kernel. The mutex may be held while an ioctl sleeps, whereas the
// spinlock also guards against callbacks in interrupt context and must never be held across a
// sleep.
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("K-Line telegrams for the engine");

static DEFINE_SPINLOCK(klinemod_lock);
static DEFINE_MUTEX(klinemod_ioctl_mutex);
static DECLARE_WAIT_QUEUE_HEAD(wait_queue_send_break_done);
static struct cdev* klinemod_cdev;

// Gives the number of bytes that could not be copied, so 0 is success. The copy may sleep on a
// page fault and must not run under klinemod_lock.
unsigned long kport_copyFromCaller(void* to, const void* from, unsigned long n) {
    return copy_from_user(to, (const void __user*)from, n);
}

unsigned long kport_copyToCaller(void* to, const void* from, unsigned long n) {
    return copy_to_user((void __user*)to, from, n);
}

/* The module's lines carry "<N>" levels; printk takes its level from the text it formats. */
void kport_log(const char* fmt, ...) {
    // Longer text is cut to 199 characters plus the terminating zero.
    char text[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // For example "<3>error" goes out as the kernel's level prefix with '3', then "error". The
    // text is an argument and not the format, so a percent sign in it is printed as it stands.
    if (text[0] == '<' && text[1] >= '0' && text[1] <= '7' && text[2] == '>')
        printk("%c%c%s", KERN_SOH_ASCII, text[1], text + 3);
    else
        printk(KERN_INFO "%s", text);
}

void kport_lock(kport_flags_t* flags) {
    unsigned long f;
    spin_lock_irqsave(&klinemod_lock, f);
    *flags = f;
}

void kport_unlock(kport_flags_t flags) {
    spin_unlock_irqrestore(&klinemod_lock, flags);
}

// One flag serves both lines, which works because the ioctl mutex lets one break request wait at a
// time.
static int send_break_done;

// Has to run before the break starts; clearing the flag later could wipe out its confirmation.
void kport_armBreak(void) {
    WRITE_ONCE(send_break_done, 0);
}

// The flag is set before the wake-up because the woken waiter tests it again and would otherwise
// go back to sleep.
void kport_breakDone(void) {
    WRITE_ONCE(send_break_done, 1);
    wake_up_interruptible(&wait_queue_send_break_done);
}

int kport_waitBreak(unsigned int timeoutMs) {
    // A positive result means the flag was seen, 0 that the time ran out, a negative one that a
    // signal arrived; the last two both become -1.
    const long r = wait_event_interruptible_timeout(
        wait_queue_send_break_done, READ_ONCE(send_break_done), msecs_to_jiffies(timeoutMs));
    return r > 0 ? 0 : -1;
}

static int fop_open(struct inode* inode, struct file* file) {
    kl_line* pstLine = NULL;
    const int r = ifc_open(iminor(inode) - KLINEMOD_FIRST_MINOR, &pstLine);
    if (r != 0) return r;
    file->private_data = pstLine;
    return 0;
}

static int fop_release(struct inode* inode, struct file* file) {
    (void)inode;
    return ifc_release(file->private_data);
}

static long fop_ioctl(struct file* file, unsigned int cmd, unsigned long arg) {
    long r;
    mutex_lock(&klinemod_ioctl_mutex);
    r = ifc_ioctl(file->private_data, cmd, (uintptr_t)arg);
    mutex_unlock(&klinemod_ioctl_mutex);
    return r;
}

static const struct file_operations klinemod_fops = {
    .owner = THIS_MODULE,
    .open = fop_open,
    .release = fop_release,
    .unlocked_ioctl = fop_ioctl,
};

// Serves both the module's exit and a failed init, so it accepts a missing cdev and carries
// neither the __init nor the __exit mark.
static void klinemod_unload(void) {
    if (klinemod_cdev) cdev_del(klinemod_cdev);
    klinemod_cdev = NULL;
    unregister_chrdev_region(MKDEV(KLINEMOD_MAJOR, KLINEMOD_FIRST_MINOR), KLINEMOD_LINES);
    kl_deinit();
}

static int __init klinemod_init(void) {
    const dev_t dev = MKDEV(KLINEMOD_MAJOR, KLINEMOD_FIRST_MINOR);
    int result = register_chrdev_region(dev, KLINEMOD_LINES, KLINEMOD_NAME);
    // Nothing has been set up yet, so this path returns without klinemod_unload; the later failure
    // path needs it to give the region back.
    if (result < 0) {
        kport_log("<4>klinemod: Unable to allocate major, err: %d\n", result);
        return result;
    }
    klinemod_cdev = cdev_alloc();
    if (klinemod_cdev) {
        klinemod_cdev->ops = &klinemod_fops;
        klinemod_cdev->owner = THIS_MODULE;
    }
    if (!klinemod_cdev || cdev_add(klinemod_cdev, dev, KLINEMOD_LINES) != 0) {
        kport_log("<3>Failed to register character device\n");
        result = -1;
    }
    kl_init();
    if (result != 0) {
        kport_log("<3>error on devfs register...\n");
        klinemod_unload();
        return -1;
    }
    return 0;
}

static void __exit klinemod_exit(void) {
    klinemod_unload();
}

module_init(klinemod_init);
module_exit(klinemod_exit);
