select
  lbr2.activity.activity,
  name,
  coalesce(workcount, 0) workcount
from
  lbr2.activity
  left outer join
    (select
       count(*) workcount,
       lbr2.workdata.activity
     from lbr2.workdata
    where startdate > current date - 30 days
group by lbr2.workdata.activity
) work on work.activity=lbr2.activity.activity
where
  lbr2.activity.status = 1
and
  lbr2.activity.activity in (
     select activity
       from lbr2.skill
      where employee=:EMPLOYEE1
  )
order by
  coalesce(workcount,0) desc