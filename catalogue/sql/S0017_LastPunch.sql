select
  lbr2.employee.employee,
  lbr2.workdata.starting,
lbr2.workdata.greenhouse,
lbr2.workdata.phase,
lbr2.workdata.path,
lbr2.workdata.activity,
lbr2.activity.name
from
lbr2.employee
left outer join
lbr2.workdata
on lbr2.workdata.employee=lbr2.employee.employee
and lbr2.workdata.timetype=0
and lbr2.workdata.starting = (select max(starting) from lbr2.workdata where lbr2.workdata.employee=lbr2.employee.employee and timetype=0)
left outer join lbr2.activity
on lbr2.workdata.activity=lbr2.activity.activity
where
  sitebase_account =:USERNAME